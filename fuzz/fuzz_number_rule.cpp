// Hands arbitrary bytes to the number rule and checks each answer against a slow
// reference: the form checked by hand, the value read by strtoull.
#include "console/number_rule.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using vornapax::console::ParseInteger;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Computed in 64 bits, so negating and the step down by 2^32 cannot overflow; each result still
// fits 32 bits.
std::optional<std::int64_t> Reference(std::string_view word) {
  std::size_t at = word.find_first_not_of(' ');
  if (at == std::string_view::npos) return std::nullopt;
  bool negative = false;
  // A sign is taken once, after leading spaces only: "+-5" leaves "-5", which fails the digit
  // check below.
  if (word[at] == '+' || word[at] == '-') negative = word[at++] == '-';

  std::string_view rest = word.substr(at);
  bool hexadecimal = false;
  // A prefix counts only with a hexadecimal digit behind it, and only one is removed. "$" or "0x"
  // alone stays decimal and is refused at its first non-digit.
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (rest.substr(0, prefix.size()) == prefix && rest.size() > prefix.size() &&
        IsHexDigit(rest[prefix.size()])) {
      rest.remove_prefix(prefix.size());
      hexadecimal = true;
      break;
    }
  }
  // A lone sign ends here; strtoull would read the empty text as 0.
  if (rest.empty()) return std::nullopt;
  // strtoull would skip white space, take a second sign and stop quietly at a bad character, so
  // every character is checked first. Trailing spaces are refused too.
  for (char c : rest)
    if (!(hexadecimal ? IsHexDigit(c) : IsDecimalDigit(c))) return std::nullopt;

  const std::string digits(rest);
  // strtoull sets errno on overflow but never clears it, so an ERANGE left from an earlier input
  // would refuse a good number.
  errno = 0;
  const unsigned long long magnitude =
      std::strtoull(digits.c_str(), nullptr, hexadecimal ? 16 : 10);
  if (errno == ERANGE) return std::nullopt;

  if (hexadecimal) {
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    // The 32 bits read as signed.
    auto asSigned = static_cast<std::int64_t>(magnitude);
    // 0xFFFFFFFF becomes -1, so "-0xFFFFFFFF" gives 1.
    if (asSigned >= 0x80000000ll) asSigned -= 0x100000000ll;
    if (!negative) return asSigned;
    // Negating the most negative 32-bit value gives that value again, as in 32 bits.
    return asSigned == -0x80000000ll ? asSigned : -asSigned;
  }
  if (negative) {
    // The negative side reaches one further: -2147483648 passes, 2147483648 does not.
    if (magnitude > 0x80000000ull) return std::nullopt;
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > 0x7FFFFFFFull) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view word(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> value = ParseInteger(word);
  const std::optional<std::int64_t> expected = Reference(word);
  Check(value.has_value() == expected.has_value());
  if (value.has_value() && expected.has_value()) Check(*value == *expected);
  return 0;
}
