// Where the log's characters are drawn: the text geometry of a line, without any widget.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

#include "log/shown_lines.h"

namespace vornapax::gui {

/// The measures of the log's font and of its lines: what of a line is drawn, whether its
/// columns are uniform (found by multiplication instead of by measuring), the x of a
/// column and the column at an x. Coordinates are the text's own: x 0 is the left edge
/// of column 0, y 0 the top of line 0; the view adds its margin and scrolling. A line is
/// drawn left to right in the order its characters came.
class TLogGeometry {
 public:
  using TPosition = TLineStore::TPosition;

  TLogGeometry() : TLogGeometry(QFont()) {}
  explicit TLogGeometry(const QFont& font);

  /// Takes the measures of another font; what was learnt of the old one is forgotten.
  void SetFont(const QFont& font);

  int LineSpacing() const { return FLineSpacing; }
  int Ascent() const { return FAscent; }
  /// The advance of a letter of the font ('M'): one column of a uniform line.
  qreal CharWidth() const { return FCharWidth; }
  /// Whether a narrow and a wide letter advance alike.
  bool FixedPitch() const { return FFixedPitch; }
  const QFontMetrics& Metrics() const { return FMetrics; }

  /// The text as measured and drawn; see the definition for the characters it changes.
  static QString Drawn(const QString& text);
  /// Whether every character of the drawn text is as wide as a letter of the font.
  bool IsUniform(const QString& drawn) const;
  /// What is given to the painter and measured for a drawn line that is not uniform: it
  /// keeps the characters in the order they came.
  static QString InArrivalOrder(const QString& drawn);
  /// The width of a drawn line that is not uniform, as drawn.
  int Width(const QString& drawn) const {
    return FMetrics.horizontalAdvance(InArrivalOrder(drawn));
  }

  /// A column of a shown line clamped into it and moved off the second half of a
  /// surrogate pair; 0 at the end of the text.
  static int SnapColumn(const TShownLines& shown, int line, int column);
  /// The x of a column of a line (its left edge); 0 at the end of the text.
  int ColumnX(const TShownLines& shown, int line, int column) const;
  /// The column nearest to x in a line, or with toNearest false the column before the
  /// character under x; never inside a surrogate pair.
  int ColumnAt(const TShownLines& shown, int line, int x, bool toNearest) const;
  /// The line at y; below 0 above the first line.
  int LineAt(int y) const;
  /// The place nearest to a point (or before the character under it), within the text.
  TPosition PositionAt(const TShownLines& shown, QPoint point, bool toNearest) const;
  /// Where a character is drawn; at a line's end (and past the text) a caret's width.
  QRect CharacterRect(const TShownLines& shown, TPosition at, int caretWidth) const;

 private:
  QFont FFont;
  QFontMetrics FMetrics;
  QFontMetricsF FExact;
  int FLineSpacing = 1;
  int FAscent = 0;
  qreal FCharWidth = 1;
  bool FFixedPitch = true;
  // Per character code below the table's end: 0 not yet measured, 1 as wide as a
  // letter, -1 not.
  mutable std::vector<std::int8_t> FUniformChars;
};

}  // namespace vornapax::gui
