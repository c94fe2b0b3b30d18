#include "log/log_geometry.h"

#include <algorithm>
#include <cmath>

namespace vornapax::log {

namespace {

// Characters that may be as wide as a letter of a fixed-pitch font: not controls, not the
// right-to-left and complex scripts from U+0590 on, but the hyphen that stands for the
// soft hyphen and the control pictures.
constexpr char32_t UniformTableSize = 0x2440;
constexpr bool MayBeUniform(char32_t code) {
  return code < UniformTableSize &&
         ((code >= 0x20 && code < 0x7F) || (code >= 0x80 && code < 0x590) || code == 0x2010 ||
          code >= 0x2400);
}

// What a character is to the layout.
enum TGlyph : std::int8_t { Unknown = 0, Uniform, Measured, Box };

// A line is drawn left to right in the order its characters came, never reordered: the
// log is a record of what arrived, not typeset text, and the bidirectional algorithm
// would draw two Hebrew words with numbers between them as the second word, the numbers
// backwards, then the first. A left-to-right override before the text turns the
// reordering off; it takes no room, and the line is measured with it as well, so that a
// column's x is where its character is drawn. A line in uniform columns holds no
// right-to-left character and goes without.
constexpr QChar LeftToRightOverride(0x202D);

}  // namespace

TLogGeometry::TLogGeometry(const QFont& font) : FFont(font), FMetrics(font), FExact(font) {
  SetFont(font);
}

void TLogGeometry::SetFont(const QFont& font) {
  FFont = font;
  FMetrics = QFontMetrics(font);
  FExact = QFontMetricsF(font);
  FLineSpacing = std::max(1, FMetrics.lineSpacing());
  FAscent = FMetrics.ascent();
  // The widest-line estimate is length times this; for a proportional font a wide letter
  // overstates, so the scroll range still reaches the end of every line.
  FCharWidth = FExact.horizontalAdvance(u'M');
  // QFontInfo::fixedPitch() says no for some monospaced fonts (Noto Sans Mono); what
  // counts here is that a narrow and a wide letter advance alike.
  FFixedPitch = std::abs(FExact.horizontalAdvance(u'i') - FCharWidth) < 1.0 / 128;
  FGlyphs.assign(0x10000, Unknown);
  FWideGlyphs.clear();
}

QString TLogGeometry::Drawn(const QString& text) {
  // Qt draws U+00AD (the soft hyphen) as nothing; drawn as U+2010 the byte 0xAD stays
  // visible. (Controls, U+009C among them, are boxes, which Qt never gets to measure.)
  constexpr QChar SoftHyphen(0xAD);
  if (!text.contains(SoftHyphen)) return text;
  QString drawn = text;
  drawn.replace(SoftHyphen, QChar(0x2010));
  return drawn;
}

bool TLogGeometry::IsBox(char32_t code) const {
  // The font's own engine answers for the fonts the system falls back to as well. Qt
  // would draw every character none of them has as the same empty box.
  const QChar::Category category = QChar::category(code);
  return category == QChar::Other_Control || category == QChar::Other_Surrogate ||
         !FMetrics.inFontUcs4(code);
}

std::int8_t TLogGeometry::GlyphOf(char32_t code) const {
  std::int8_t* known = nullptr;
  if (code < 0x10000) {
    known = &FGlyphs[code];
  } else {
    known = &FWideGlyphs[code];
  }
  if (*known == Unknown) {
    if (IsBox(code)) {
      *known = Box;
    } else if (FFixedPitch && MayBeUniform(code) &&
               std::abs(FExact.horizontalAdvance(QString(QChar(static_cast<char16_t>(code)))) -
                        FCharWidth) < 1.0 / 128) {
      *known = Uniform;
    } else {
      *known = Measured;
    }
  }
  return *known;
}

TLogGeometry::TLayout TLogGeometry::LayoutOf(const QString& drawn) const {
  TLayout layout;
  layout.Uniform = FFixedPitch;
  const int length = static_cast<int>(drawn.size());
  for (int column = 0; column < length; ++column) {
    char32_t code = drawn[column].unicode();
    const bool pair =
        QChar::isHighSurrogate(code) && column + 1 < length && drawn[column + 1].isLowSurrogate();
    if (pair) code = QChar::surrogateToUcs4(drawn[column], drawn[column + 1]);
    const std::int8_t glyph = GlyphOf(code);
    if (glyph == Box) {
      layout.Boxes.push_back(column);
    } else if (glyph != Uniform) {
      layout.Uniform = false;
    }
    if (pair) ++column;
  }
  return layout;
}

qreal TLogGeometry::RunX(const QString& drawn, int from, int end, int column, bool uniform) const {
  if (column <= from) return 0;
  if (uniform) return (column - from) * FCharWidth;
  const QString run = from == 0 && end == drawn.size() ? drawn : drawn.mid(from, end - from);
  return FMetrics.horizontalAdvance(InArrivalOrder(run), column - from + 1);
}

qreal TLogGeometry::XOf(const QString& drawn, const TLayout& layout, int column) const {
  const int length = static_cast<int>(drawn.size());
  column = std::clamp(column, 0, length);
  qreal x = 0;
  int from = 0;
  for (const int box : layout.Boxes) {
    if (column <= box) return x + RunX(drawn, from, box, column, layout.Uniform);
    x += RunX(drawn, from, box, box, layout.Uniform);
    from = box + (drawn[box].isHighSurrogate() && box + 1 < length ? 2 : 1);
    if (column < from) return x;  // inside a surrogate pair
    x += BoxWidth();
  }
  return x + RunX(drawn, from, length, column, layout.Uniform);
}

std::vector<TLogGeometry::TPart> TLogGeometry::Parts(const QString& drawn,
                                                     const TLayout& layout) const {
  const int length = static_cast<int>(drawn.size());
  std::vector<TPart> parts;
  parts.reserve(2 * layout.Boxes.size() + 1);
  qreal x = 0;
  int from = 0;
  for (const int box : layout.Boxes) {
    if (box > from) {
      parts.push_back({from, box, false, x});
      x += RunX(drawn, from, box, box, layout.Uniform);
    }
    const int to = box + (drawn[box].isHighSurrogate() && box + 1 < length ? 2 : 1);
    parts.push_back({box, to, true, x});
    x += BoxWidth();
    from = to;
  }
  if (from < length || parts.empty()) parts.push_back({from, length, false, x});
  return parts;
}

QString TLogGeometry::InArrivalOrder(const QString& drawn) { return LeftToRightOverride + drawn; }

int TLogGeometry::SnapColumn(const TShownLines& shown, int line, int column) {
  if (line >= shown.LineCount()) return 0;
  const QString text = shown.Line(line);
  column = std::clamp(column, 0, static_cast<int>(text.size()));
  if (column > 0 && column < text.size() && text[column].isLowSurrogate() &&
      text[column - 1].isHighSurrogate()) {
    --column;
  }
  return column;
}

int TLogGeometry::ColumnX(const TShownLines& shown, int line, int column) const {
  if (line >= shown.LineCount() || column <= 0) return 0;
  const QString drawn = Drawn(shown.Line(line));
  return static_cast<int>(std::lround(XOf(drawn, LayoutOf(drawn), column)));
}

int TLogGeometry::ColumnAt(const TShownLines& shown, int line, int x, bool toNearest) const {
  if (line >= shown.LineCount()) return 0;
  const QString text = Drawn(shown.Line(line));
  const TLayout layout = LayoutOf(text);
  if (layout.Uniform && layout.Boxes.empty()) {
    const qreal at = x / FCharWidth;
    const auto column = static_cast<int>(toNearest ? std::round(at) : std::floor(at));
    return std::clamp(column, 0, static_cast<int>(text.size()));
  }

  // The width of the first n characters, as drawn.
  const auto prefix = [&](int n) { return static_cast<int>(std::lround(XOf(text, layout, n))); };
  // Prefix widths grow with the prefix, so the last column whose prefix ends at or before
  // x is found by halving; measuring prefixes keeps this right for any font.
  int low = 0;
  int high = static_cast<int>(text.size());
  while (low < high) {
    const int middle = low + (high - low + 1) / 2;
    if (prefix(middle) <= x) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  int column = low;
  if (toNearest && column < text.size()) {
    // Nearer to the far edge of a surrogate pair is after the pair, not before it.
    const int next = column + (text[column].isHighSurrogate() ? 2 : 1);
    const int before = prefix(column);
    const int after = prefix(next);
    if (after - x < x - before) column = next;
  }
  return SnapColumn(shown, line, column);
}

int TLogGeometry::LineAt(int y) const {
  return y >= 0 ? y / FLineSpacing : -((-y + FLineSpacing - 1) / FLineSpacing);
}

TLogGeometry::TPosition TLogGeometry::PositionAt(const TShownLines& shown, QPoint point,
                                                 bool toNearest) const {
  const int line = LineAt(point.y());
  if (line < 0) return {0, 0};
  if (line >= shown.LineCount()) return shown.End();
  return {line, ColumnAt(shown, line, point.x(), toNearest)};
}

QRect TLogGeometry::CharacterRect(const TShownLines& shown, TPosition at, int caretWidth) const {
  const int x0 = ColumnX(shown, at.Line, at.Column);
  int width = caretWidth;
  if (at.Column < shown.LineLength(at.Line)) {
    const QChar c = shown.Line(at.Line)[at.Column];
    width = std::max(caretWidth,
                     ColumnX(shown, at.Line, at.Column + (c.isHighSurrogate() ? 2 : 1)) - x0);
  }
  return {x0, at.Line * FLineSpacing, width, FLineSpacing};
}

}  // namespace vornapax::log
