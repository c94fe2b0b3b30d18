// Who made the program, as the banner, the help text and the status bar name them.
#pragma once

namespace vornapax {

/// Logged in the banner and at the end of the help text; the version is the project's
/// (VORNAPAX_VERSION, from CMakeLists.txt).
inline constexpr const char* CreditLine =
    "Vornapax " VORNAPAX_VERSION " (c) the Vornapax authors <vornapax@example.org>";
/// Shown in status panel 2 from the first activation on.
inline constexpr const char* ShortCreditLine = "(c) the Vornapax authors";

}  // namespace vornapax
