// How bytes from the program's own texts and from the wire show in the log.
#pragma once

#include <QString>
#include <string_view>

namespace vornapax::log {

/// Valid UTF-8 sequences show as their characters; every other byte from 128 up as the
/// Latin-1 character of that byte; bytes 0 to 31 as the control pictures U+2400 to
/// U+241F and byte 127 as U+2421, so that no byte is hidden and no byte breaks a line.
/// A character that would break, hide or reorder the text around it shows as its code
/// point between angle brackets, "<U+202E>": the C1 controls U+0080 to U+009F, the line
/// and paragraph separators U+2028 and U+2029, and every invisible format character
/// (category Cf: the bidirectional marks, embeddings, overrides and isolates, zero-width
/// spaces and joiners, U+FEFF, the soft hyphen, ...).
/// Characters that draw as nothing show the same way: every default ignorable code point
/// (variation selectors, tags, fillers, ...), U+FFFC and every code point that Qt's
/// Unicode tables hold no character for.
/// A combining mark (an accent, a vowel sign: category M, or a combining class other than
/// 0) shows as itself only on a letter, a digit or a character from 128 up, and at most
/// MarksPerCharacter of them in a row; any other shows as its stand-in: one at the start
/// of the text or after ASCII punctuation or a space (where the program's own words end,
/// such as "[INCAME:]") or after a stand-in, and those past the bound.
QString ShowBytes(std::string_view bytes);

/// At most this many combining marks in a row are drawn on one character.
inline constexpr int MarksPerCharacter = 8;

/// The most characters of a log line that are kept: the longest line the listener reads,
/// 16,384 bytes, at one character per byte, with room for the program's words before it.
inline constexpr qsizetype ShownLineLimit = 16384 + 64;

/// A shown line as the log keeps it: whole up to ShownLineLimit characters; a longer one
/// keeps its first ShownLineLimit characters (less a stand-in or a surrogate pair that the
/// cut would split) followed by the mark "<N more characters not shown>", N counting the
/// characters left out. A line, however it shows, thus takes at most about a quarter of
/// the log.
QString CutShownLine(const QString& line);

}  // namespace vornapax::log
