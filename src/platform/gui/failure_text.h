// The text of the failure box. Pure.
#pragma once

#include <string>
#include <string_view>

namespace vornapax::gui {

/// The message with a full stop appended when it is not empty and its last byte sorts
/// above "." (so ".", "!", ")" and a line break end it as they are).
std::string FailureBoxText(std::string_view message);

}  // namespace vornapax::gui
