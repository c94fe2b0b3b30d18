// Where the log's characters are drawn: the text geometry of a line, without any widget.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QRect>
#include <QString>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "log/glyph_box.h"
#include "log/shown_lines.h"

namespace vornapax::log {

/// The measures of the log's font and of its lines: what of a line is drawn, whether its
/// columns are uniform (found by multiplication instead of by measuring), which of its
/// characters no font has a glyph for (drawn as a box with the code point, GlyphBoxCells
/// cells wide), the x of a column and the column at an x. Coordinates are the text's own:
/// x 0 is the left edge of column 0, y 0 the top of line 0; the view adds its margin and
/// scrolling. A line is drawn left to right in the order its characters came.
class TLogGeometry {
 public:
  using TPosition = TLineStore::TPosition;

  /// How a drawn line is laid out: the columns of the characters drawn as boxes (a
  /// surrogate pair's first), and whether every other character is as wide as a letter.
  struct TLayout {
    bool Uniform = true;
    std::vector<int> Boxes;
  };
  /// A part of a drawn line from column From to To: characters the font draws, or one
  /// character drawn as a box; X is its left edge.
  struct TPart {
    int From = 0;
    int To = 0;
    bool Box = false;
    qreal X = 0;
  };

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
  /// Learns (once per character and font) which characters of the drawn text are boxes
  /// and whether the others are as wide as a letter.
  TLayout LayoutOf(const QString& drawn) const;
  /// Whether every character of the drawn text is as wide as a letter of the font and
  /// none is a box.
  bool IsUniform(const QString& drawn) const {
    const TLayout layout = LayoutOf(drawn);
    return layout.Uniform && layout.Boxes.empty();
  }
  /// Whether the fonts have no glyph for a character: a control character, or one that
  /// neither the font nor any font the system falls back to draws.
  bool IsBox(char32_t code) const;
  /// The width of a box.
  qreal BoxWidth() const { return GlyphBoxCells * FCharWidth; }
  /// The runs and boxes of a drawn line, left to right, with their x.
  std::vector<TPart> Parts(const QString& drawn, const TLayout& layout) const;
  /// The x of a column of a drawn line.
  qreal XOf(const QString& drawn, const TLayout& layout, int column) const;
  /// What is given to the painter and measured for a run that is not uniform: it keeps
  /// the characters in the order they came.
  static QString InArrivalOrder(const QString& drawn);
  /// The width of a drawn line, as drawn.
  int Width(const QString& drawn) const {
    return static_cast<int>(
        std::lround(XOf(drawn, LayoutOf(drawn), static_cast<int>(drawn.size()))));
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
  // The x of column within the run from..end of a drawn line, from the run's start.
  qreal RunX(const QString& drawn, int from, int end, int column, bool uniform) const;
  // What each character is, learnt when first met: 0 not yet, else a TGlyph.
  std::int8_t GlyphOf(char32_t code) const;
  mutable std::vector<std::int8_t> FGlyphs;                       // below U+10000
  mutable std::unordered_map<char32_t, std::int8_t> FWideGlyphs;  // from U+10000
};

}  // namespace vornapax::log
