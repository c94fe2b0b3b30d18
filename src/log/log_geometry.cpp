#include "log/log_geometry.h"

#include <algorithm>
#include <cmath>

namespace vornapax::gui {

namespace {

// Characters that may be as wide as a letter of a fixed-pitch font: not controls, not the
// right-to-left and complex scripts from U+0590 on, but the hyphen that stands for the
// soft hyphen and the control pictures.
constexpr char16_t UniformTableSize = 0x2440;
constexpr bool MayBeUniform(char16_t code) {
  return (code >= 0x20 && code < 0x7F) || (code >= 0x80 && code < 0x590) || code == 0x2010 ||
         code >= 0x2400;
}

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
  FUniformChars.assign(UniformTableSize, 0);
}

QString TLogGeometry::Drawn(const QString& text) {
  // Qt ends the measure of a text at U+009C (its separator of length variants) though it
  // draws on, and draws U+00AD (the soft hyphen) as nothing. Measured and drawn as
  // U+009B (the same box) and U+2010, both stay in line and the byte 0xAD stays visible.
  constexpr QChar StringTerminator(0x9C);
  constexpr QChar SoftHyphen(0xAD);
  if (!text.contains(StringTerminator) && !text.contains(SoftHyphen)) return text;
  QString drawn = text;
  drawn.replace(StringTerminator, QChar(0x9B));
  drawn.replace(SoftHyphen, QChar(0x2010));
  return drawn;
}

bool TLogGeometry::IsUniform(const QString& drawn) const {
  if (!FFixedPitch) return false;
  for (const QChar c : drawn) {
    const char16_t code = c.unicode();
    if (code >= UniformTableSize || !MayBeUniform(code)) return false;
    std::int8_t& known = FUniformChars[code];
    if (known == 0) {
      const qreal advance = FExact.horizontalAdvance(QString(c));
      known = std::abs(advance - FCharWidth) < 1.0 / 128 ? 1 : -1;
    }
    if (known < 0) return false;
  }
  return true;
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
  if (IsUniform(drawn)) return static_cast<int>(std::lround(column * FCharWidth));
  return FMetrics.horizontalAdvance(InArrivalOrder(drawn), column + 1);
}

int TLogGeometry::ColumnAt(const TShownLines& shown, int line, int x, bool toNearest) const {
  if (line >= shown.LineCount()) return 0;
  const QString text = Drawn(shown.Line(line));
  if (IsUniform(text)) {
    const qreal at = x / FCharWidth;
    const auto column = static_cast<int>(toNearest ? std::round(at) : std::floor(at));
    return std::clamp(column, 0, static_cast<int>(text.size()));
  }

  const QString laid = InArrivalOrder(text);
  // The width of the first n characters, the override before them included.
  const auto prefix = [&](int n) { return FMetrics.horizontalAdvance(laid, n + 1); };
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
    const int before = prefix(column);
    const int after = prefix(column + 1);
    // Nearer to the far edge of a surrogate pair is after the pair, not before it.
    if (after - x < x - before) column += text[column].isHighSurrogate() ? 2 : 1;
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

}  // namespace vornapax::gui
