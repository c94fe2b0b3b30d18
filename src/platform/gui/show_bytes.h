// How bytes from the program's own texts and from the wire show in the log.
#pragma once

#include <QString>
#include <string_view>

namespace vornapax::gui {

/// Valid UTF-8 sequences show as their characters; every other byte from 128 up as the
/// Latin-1 character of that byte; bytes 0 to 31 as the control pictures U+2400 to
/// U+241F and byte 127 as U+2421, so that no byte is hidden and no byte breaks a line.
/// A character that would break, hide or reorder the text around it shows as its code
/// point between angle brackets, "<U+202E>": the C1 controls U+0080 to U+009F, the line
/// and paragraph separators U+2028 and U+2029, and every invisible format character
/// (category Cf: the bidirectional marks, embeddings, overrides and isolates, zero-width
/// spaces and joiners, U+FEFF, the soft hyphen, ...).
QString ShowBytes(std::string_view bytes);

}  // namespace vornapax::gui
