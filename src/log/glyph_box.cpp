#include "log/glyph_box.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>

namespace vornapax::log {

namespace {

// The hex digits as 3 x 5 pixels, a row in each 3 bits (the highest bit the left pixel).
constexpr int DigitWidth = 3;
constexpr int DigitHeight = 5;
constexpr std::array<std::array<std::uint8_t, DigitHeight>, 16> Digits = {{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 1, 1},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
    {2, 5, 7, 5, 5},  // A
    {6, 5, 6, 5, 6},  // B
    {3, 4, 4, 4, 3},  // C
    {6, 5, 5, 5, 6},  // D
    {7, 4, 7, 4, 7},  // E
    {7, 4, 7, 4, 4},  // F
}};

void DrawBox(QPainter& painter, QSize size, char32_t code, const QColor& colour) {
  // A pixel of room to the right and below, so that boxes side by side and on lines
  // above each other stay apart.
  const QRect frame(0, 0, std::max(3, size.width() - 1), std::max(3, size.height() - 1));
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::NoBrush);
  const auto line = [&](int x, int y, int w, int h) { painter.fillRect(x, y, w, h, colour); };
  line(frame.left(), frame.top(), frame.width(), 1);
  line(frame.left(), frame.bottom(), frame.width(), 1);
  line(frame.left(), frame.top(), 1, frame.height());
  line(frame.right(), frame.top(), 1, frame.height());

  const int count = code > 0xFFFF ? 6 : 4;
  const int columns = count / 2;
  const QRect inner = frame.adjusted(1, 1, -1, -1);
  // The largest whole scale at which the digits, with a pixel between them, fit inside.
  const int scale = std::max(1, std::min(inner.width() / (columns * DigitWidth + columns - 1),
                                         inner.height() / (2 * DigitHeight + 1)));
  const int width = scale * (columns * DigitWidth + columns - 1);
  const int height = scale * (2 * DigitHeight + 1);
  const int left = inner.left() + (inner.width() - width + 1) / 2;
  const int top = inner.top() + (inner.height() - height + 1) / 2;
  for (int digit = 0; digit < count; ++digit) {
    const auto value = static_cast<std::size_t>((code >> (4 * (count - 1 - digit))) & 0xFU);
    const int x0 = left + (digit % columns) * scale * (DigitWidth + 1);
    const int y0 = top + (digit / columns) * scale * (DigitHeight + 1);
    for (int row = 0; row < DigitHeight; ++row) {
      for (int bit = 0; bit < DigitWidth; ++bit) {
        if ((Digits[value][static_cast<std::size_t>(row)] >> (DigitWidth - 1 - bit)) & 1) {
          line(x0 + bit * scale, y0 + row * scale, scale, scale);
        }
      }
    }
  }
}

}  // namespace

void PaintGlyphBox(QPainter& painter, const QRect& rect, char32_t code, const QColor& colour) {
  // A box is drawn once per code point, size and colour, and then copied.
  const QString key = QStringLiteral("vornapax-glyph-box-%1-%2x%3-%4")
                          .arg(static_cast<std::uint32_t>(code), 0, 16)
                          .arg(rect.width())
                          .arg(rect.height())
                          .arg(colour.rgba(), 0, 16);
  QPixmap box;
  if (!QPixmapCache::find(key, &box)) {
    box = QPixmap(rect.size());
    box.fill(Qt::transparent);
    QPainter drawing(&box);
    DrawBox(drawing, rect.size(), code, colour);
    drawing.end();
    QPixmapCache::insert(key, box);
  }
  painter.drawPixmap(rect.topLeft(), box);
}

}  // namespace vornapax::log
