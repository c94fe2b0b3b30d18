/*
 * Turns a word into a signed 32-bit number in one pass from left to right: spaces, sign, base
 * prefix, digits. One index moves past each part in turn, and a word that ends before its first
 * digit or holds a foreign byte gives no value.
 */
#include "console/number_rule.h"

namespace vornapax::console {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> ParseInteger(std::string_view word) {
  const std::size_t size = word.size();
  std::size_t at = 0;
  while (at < size && word[at] == ' ') ++at;

  bool negative = false;
  if (at < size && (word[at] == '+' || word[at] == '-')) {
    negative = word[at] == '-';
    ++at;
  }
  if (at == size) return std::nullopt;

  bool hexadecimal = false;
  if (word[at] == '$' || word[at] == 'x' || word[at] == 'X') {
    hexadecimal = true;
    at += 1;
  } else if (word[at] == '0' && at + 1 < size && (word[at + 1] == 'x' || word[at + 1] == 'X')) {
    hexadecimal = true;
    at += 2;
  }
  if (at == size) return std::nullopt;

  if (hexadecimal) {
    std::uint64_t value = 0;
    for (; at < size; ++at) {
      const int digit = HexDigitValue(word[at]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint64_t>(digit);
      // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication
      // and the 64 bits cannot overflow, however long the word.
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    // The 32 bits are read as a signed number, and a minus sign negates that number
    // in 32 bits, so -$80000000 wraps round to -2147483648 again.
    auto bits = static_cast<std::uint32_t>(value);
    // For -$1, 0 - 1 wraps to 0xFFFFFFFF, read as -1; $FFFFFFFF without a sign gives -1 too.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }

  constexpr std::uint64_t Magnitude = 2147483648u;  // of the most negative value
  std::uint64_t value = 0;
  for (; at < size; ++at) {
    const char c = word[at];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > Magnitude) return std::nullopt;
  }
  if (negative) return static_cast<std::int32_t>(0 - static_cast<std::int64_t>(value));
  // The loop lets 2147483648 through for the negative case; without a minus sign it is one too
  // large.
  if (value == Magnitude) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace vornapax::console
