/*
 * Keeps received lines in a deque in ascending order of number, so lookups are binary searches.
 * Add trims the oldest bytes to the bound but leaves their entries, and Forget removes whole
 * entries. FKept and FHeld must follow both.
 */
#include "log/line_bytes.h"

#include <algorithm>

namespace vornapax::log {

void TLineBytes::Add(std::uint64_t number, const QByteArray& bytes) {
  const auto size = static_cast<std::size_t>(bytes.size());
  // Bytes larger than the whole bound are not stored, so one huge line does not push out the
  // others.
  FLines.push_back({number, size <= Bound ? bytes : QByteArray(), size <= Bound});
  if (size <= Bound) FHeld += size;
  while (FHeld > Bound && FKept < FLines.size()) {
    TLine& oldest = FLines[FKept++];
    FHeld -= static_cast<std::size_t>(oldest.Bytes.size());
    oldest.Bytes = QByteArray();
    oldest.Kept = false;
  }
  while (FKept < FLines.size() && !FLines[FKept].Kept) ++FKept;
}

void TLineBytes::Forget(std::uint64_t number) {
  while (!FLines.empty() && FLines.front().Number < number) {
    FHeld -= static_cast<std::size_t>(FLines.front().Bytes.size());
    FLines.pop_front();
    // Removing the front shifts each index down by one.
    if (FKept > 0) --FKept;
  }
}

const TLineBytes::TLine* TLineBytes::Find(std::uint64_t number) const {
  const auto at = std::lower_bound(
      FLines.begin(), FLines.end(), number,
      [](const TLine& line, std::uint64_t wanted) { return line.Number < wanted; });
  return at != FLines.end() && at->Number == number ? &*at : nullptr;
}

// The pointer leads into the store: a later Add or Forget may empty or remove what it points to.
const QByteArray* TLineBytes::Bytes(std::uint64_t number) const {
  const TLine* line = Find(number);
  return line != nullptr && line->Kept ? &line->Bytes : nullptr;
}

QString HexDump(const QByteArray& bytes) {
  static constexpr char Hex[] = "0123456789abcdef";
  QString text;
  for (qsizetype row = 0; row < bytes.size(); row += 16) {
    QString line = QStringLiteral("%1 ").arg(row, 8, 16, QLatin1Char('0'));
    QString ascii;
    for (qsizetype i = row; i < row + 16; ++i) {
      if (i - row == 8) line += u' ';
      if (i < bytes.size()) {
        // Unsigned, since a negative char would index outside Hex.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        line += u' ';
        line += QLatin1Char(Hex[byte >> 4]);
        line += QLatin1Char(Hex[byte & 0xF]);
        ascii += QLatin1Char(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.');
      } else {
        // Blanks for absent bytes keep a short last row's ASCII column aligned.
        line += QStringLiteral("   ");
      }
    }
    text += line + QStringLiteral("  |") + ascii + QStringLiteral("|\n");
  }
  return text;
}

}  // namespace vornapax::log
