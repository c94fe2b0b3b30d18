/*
 * Runs ParseInteger over a table of words and compares each result with the expected 32-bit value,
 * where an empty optional means that the word was refused. Decimal words are held to the signed
 * range, while hexadecimal ones, introduced by $, x or 0x, are read as bit patterns and may come
 * out negative. Leading spaces, one sign and leading zeros are accepted, but a byte left over
 * after the digits refuses the whole word.
 */
#include "console/number_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vornapax::console {
namespace {

TEST(ParseInteger, DecimalAndHexadecimal) {
  const std::optional<std::int32_t> none;
  const struct {
    const char* name;
    // A std::string and not a char pointer, so that the last row can carry a NUL after 80 and show
    // that it counts as a stray byte.
    std::string word;
    // For hex the pattern is read first and the sign applied after it: $FFFFFFFF is -1, so
    // -$FFFFFFFF gives 1, and negating $80000000 wraps round to INT32_MIN again.
    std::optional<std::int32_t> value;
  } cases[] = {
      {"zero", "0", 0},
      {"plain", "80", 80},
      {"leading zeros", "00080", 80},
      {"plus sign", "+80", 80},
      {"minus one", "-1", -1},
      {"minus zero", "-0", 0},
      {"largest", "2147483647", 2147483647},
      {"smallest", "-2147483648", INT32_MIN},
      {"leading zeros before the smallest", "-0002147483648", INT32_MIN},
      {"one over the largest", "2147483648", none},
      {"one under the smallest", "-2147483649", none},
      {"far too many digits", "99999999999999999999999", none},
      {"dollar prefix", "$1F90", 8080},
      {"0x prefix, lower case digits", "0x1f90", 8080},
      {"0X prefix", "0X1F90", 8080},
      {"x prefix", "x1f90", 8080},
      {"X prefix", "X1F90", 8080},
      {"32 bits all set", "$FFFFFFFF", -1},
      {"top bit", "$80000000", INT32_MIN},
      {"largest positive pattern", "$7FFFFFFF", 2147483647},
      {"leading zero hex digits", "$000000001F90", 8080},
      {"minus before hex", "-$10", -16},
      {"plus before hex", "+0x10", 16},
      {"minus before all bits set", "-$FFFFFFFF", 1},
      {"negating the top bit wraps", "-$80000000", INT32_MIN},
      {"more than 32 bits", "$100000000", none},
      {"leading spaces skipped", " 8080", 8080},
      {"leading spaces before sign and hex", "   -$10", -16},
      {"empty", "", none},
      {"only spaces", " ", none},
      {"plus alone", "+", none},
      {"minus alone", "-", none},
      {"dollar alone", "$", none},
      {"0x alone", "0x", none},
      {"x alone", "x", none},
      {"sign then prefix alone", "-$", none},
      {"letter after digits", "12a", none},
      {"hex digit in decimal", "1F90", none},
      {"non hex digit after prefix", "$1G", none},
      {"trailing space", "8080 ", none},
      {"inner space", "1 2", none},
      {"space after the sign", "- 1", none},
      {"leading tab is not skipped", "\t80", none},
      {"two signs", "--1", none},
      {"mixed signs", "+-1", none},
      {"two prefixes", "$0x10", none},
      {"sign after the prefix", "$-10", none},
      {"NUL after the digits", std::string("80\0", 3), none},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.word), c.value) << "case: " << c.name;
}

}  // namespace
}  // namespace vornapax::console
