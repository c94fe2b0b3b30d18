// Who made the program, as the banner, the help text and the status bar name them.
#pragma once

namespace vornapax::app {

/// Logged in the banner and at the end of the help text.
inline constexpr const char* CreditLine =
    "Vornapax 0.3.1.10 (c) the Vornapax authors <vornapax@example.org>";
/// Shown in status panel 2 from the first activation on.
inline constexpr const char* ShortCreditLine = "(c) the Vornapax authors";

}  // namespace vornapax::app
