// How bytes from the program's own texts and from the wire show in the log.
#pragma once

#include <QString>
#include <string_view>

namespace vornapax::gui {

/// Valid UTF-8 sequences show as their characters; every other byte from 128 up as the
/// Latin-1 character of that byte; bytes 0 to 31 as the control pictures U+2400 to
/// U+241F and byte 127 as U+2421, so that no byte is hidden and no byte breaks a line.
QString ShowBytes(std::string_view bytes);

}  // namespace vornapax::gui
