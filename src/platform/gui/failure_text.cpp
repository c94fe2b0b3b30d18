#include "platform/gui/failure_text.h"

namespace vornapax::gui {

std::string FailureBoxText(std::string_view message) {
  std::string text(message);
  // The comparison is on the unsigned byte, so text ending in UTF-8 gets its full stop.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

}  // namespace vornapax::gui
