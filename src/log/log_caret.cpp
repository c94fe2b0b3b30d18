/*
 * Works out where the caret and the selection's anchor go. Step computes the target of a keyboard
 * move from a given place and changes nothing itself, while SelectWordAt sets the selection.
 * LinesDropped and ShiftColumns carry both stored places along when lines leave the front of the
 * text or its columns move.
 */
#include "log/log_caret.h"

#include <algorithm>

#include "log/log_geometry.h"

namespace vornapax::log {

namespace {

enum class TCharClass { Word, Space, Other };

// Looks at one UTF-16 unit, so both halves of a surrogate pair count as Other, even for a letter.
TCharClass ClassOf(QChar c) {
  if (c.isLetterOrNumber() || c == u'_') return TCharClass::Word;
  if (c.isSpace()) return TCharClass::Space;
  return TCharClass::Other;
}

}  // namespace

TLogCaret::TPosition TLogCaret::Valid(const TShownLines& shown, TPosition at) {
  if (at.Line < 0) return TPosition{0, 0};
  if (at.Line >= shown.LineCount()) return shown.End();
  return TPosition{at.Line, TLogGeometry::SnapColumn(shown, at.Line, at.Column)};
}

void TLogCaret::SelectWordAt(const TShownLines& shown, TPosition at) {
  // There is no character to take a class from here, so this only moves the caret.
  if (at.Line >= shown.LineCount() || shown.LineLength(at.Line) == 0) {
    MoveTo(at, false);
    return;
  }
  const QString text = shown.Line(at.Line);
  const int length = static_cast<int>(text.size());
  // A place after the last character takes that character: in a line of 5, column 5 looks at 4.
  const int under = std::min(at.Column, length - 1);
  const TCharClass kind = ClassOf(text[under]);
  int start = under;
  while (start > 0 && ClassOf(text[start - 1]) == kind) --start;
  int end = under + 1;
  while (end < length && ClassOf(text[end]) == kind) ++end;
  // In "foo_1 = 2", column 1 selects columns 0 to 5.
  Set({at.Line, TLogGeometry::SnapColumn(shown, at.Line, start)}, {at.Line, end});
}

TLogCaret::TPosition TLogCaret::Step(const TShownLines& shown, TPosition from, TMove move,
                                     int pageRows) {
  const int lines = shown.LineCount();
  const auto snap = [&](int line, int column) {
    return TLogGeometry::SnapColumn(shown, line, column);
  };
  const auto onLine = [&](int line) {
    line = std::clamp(line, 0, lines);
    return TPosition{line, snap(line, from.Column)};
  };
  switch (move) {
    case TMove::NextChar:
      if (from.Column < shown.LineLength(from.Line)) {
        const QChar c = shown.Line(from.Line)[from.Column];
        return {from.Line, snap(from.Line, from.Column + (c.isHighSurrogate() ? 2 : 1))};
      }
      // At a line's end the move crosses to the next line; after the last line that is the end of
      // the text, where it stays.
      return from.Line < lines ? TPosition{from.Line + 1, 0} : from;
    case TMove::PreviousChar:
      if (from.Column > 0) return {from.Line, snap(from.Line, from.Column - 1)};
      return from.Line > 0 ? TPosition{from.Line - 1, shown.LineLength(from.Line - 1)} : from;
    case TMove::NextLine:
      return onLine(from.Line + 1);
    case TMove::PreviousLine:
      return onLine(from.Line - 1);
    case TMove::NextPage:
      return onLine(from.Line + pageRows);
    case TMove::PreviousPage:
      return onLine(from.Line - pageRows);
    case TMove::StartOfLine:
      return {from.Line, 0};
    case TMove::EndOfLine:
      return {from.Line, shown.LineLength(from.Line)};
    case TMove::StartOfText:
      return {0, 0};
    case TMove::EndOfText:
      return shown.End();
  }
  return from;
}

void TLogCaret::LinesDropped(std::uint64_t dropped, bool keepWhatStays) {
  if (dropped == 0) return;
  const auto gone = [dropped](const TPosition& at) {
    return static_cast<std::uint64_t>(at.Line) < dropped;
  };
  if (!keepWhatStays && (gone(FAnchor) || gone(FCaret))) {
    FAnchor = FCaret = {0, 0};
    return;
  }
  for (TPosition* at : {&FAnchor, &FCaret}) {
    *at = gone(*at) ? TPosition{0, 0} : TPosition{at->Line - static_cast<int>(dropped), at->Column};
  }
}

void TLogCaret::ShiftColumns(int shift, int lineCount) {
  for (TPosition* at : {&FAnchor, &FCaret}) {
    // A place at the end of the text has no line under it and must keep column 0. Elsewhere a
    // shift of -12 takes column 20 to 8 and column 5 to 0.
    if (at->Line < lineCount) at->Column = std::max(0, at->Column + shift);
  }
}

}  // namespace vornapax::log
