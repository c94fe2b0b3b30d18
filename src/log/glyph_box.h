// The box the log draws for a character that no font of the machine has a glyph for.
#pragma once

#include <QColor>
#include <QRect>

class QPainter;

namespace vornapax::log {

/// Cells of the log's font that a box takes, for a narrow character and a wide one alike:
/// its code point's four hex digits (six past U+FFFF) in two rows do not fit one cell
/// legibly at the log's size.
inline constexpr int GlyphBoxCells = 2;

/// Draws code's box into rect (GlyphBoxCells cells wide, a line high) in colour: a frame
/// and the code point's hex digits in two rows, "24" over "01" for U+2401, as desktop text
/// stacks draw a missing glyph. The digits are a pixel font of the program's own, so they
/// read alike on any machine whatever its fonts.
void PaintGlyphBox(QPainter& painter, const QRect& rect, char32_t code, const QColor& colour);

}  // namespace vornapax::log
