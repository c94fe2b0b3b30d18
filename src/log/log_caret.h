// The log's caret and selection over its shown lines, without any widget.
#pragma once

#include <QString>
#include <QStringView>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "log/shown_lines.h"

namespace vornapax::log {

/// The anchor and the caret of the log: the selection runs between them (nothing when
/// they are equal). The moves and selections take the shown lines they work over, and
/// put places only on character boundaries (never inside a surrogate pair).
class TLogCaret {
 public:
  using TPosition = TLineStore::TPosition;

  enum class TMove {
    NextChar,
    PreviousChar,
    NextLine,
    PreviousLine,
    StartOfLine,
    EndOfLine,
    NextPage,
    PreviousPage,
    StartOfText,
    EndOfText
  };

  TPosition Anchor() const { return FAnchor; }
  TPosition Caret() const { return FCaret; }
  bool HasSelection() const { return FAnchor != FCaret; }
  /// The selection's ends, the earlier first.
  std::pair<TPosition, TPosition> Selection() const { return std::minmax(FAnchor, FCaret); }
  QString SelectedText(const TShownLines& shown, QStringView lineEnd) const {
    const auto [from, to] = Selection();
    return shown.TextBetween(from, to, lineEnd);
  }

  /// Puts the caret at a place, the anchor with it unless it is kept.
  void MoveTo(TPosition caret, bool keepAnchor) {
    FCaret = caret;
    if (!keepAnchor) FAnchor = caret;
  }
  /// Sets both ends as given.
  void Set(TPosition anchor, TPosition caret) {
    FAnchor = anchor;
    FCaret = caret;
  }
  /// A place made valid: before the text its start, past it its end, a column snapped.
  static TPosition Valid(const TShownLines& shown, TPosition at);
  void SelectAll(const TShownLines& shown) { Set({0, 0}, shown.End()); }
  /// Selects the run of word characters, of blanks or of other characters that the
  /// character at a place (or a line's last one) belongs to; on an empty line or at the
  /// end of the text just puts the caret there.
  void SelectWordAt(const TShownLines& shown, TPosition at);

  /// Where a move from a place goes; a page is pageRows lines.
  static TPosition Step(const TShownLines& shown, TPosition from, TMove move, int pageRows);

  /// The oldest lines gave way: both ends stay on their lines, or go to the start of the
  /// text when one of their lines is gone; with keepWhatStays only the end whose line is
  /// gone goes there, so a selection keeps what is left of it.
  void LinesDropped(std::uint64_t dropped, bool keepWhatStays = false);
  /// Every line's shown text grew (or shrank) in front by shift characters: both ends
  /// stay on the characters they were on.
  void ShiftColumns(int shift, int lineCount);

 private:
  TPosition FAnchor;
  TPosition FCaret;
};

}  // namespace vornapax::log
