/*
 * Runs ScanLine over buffers held in memory and checks how it splits them into lines. A line feed
 * ends a line, and one carriage return directly before it belongs to the break, not to the text.
 * The limit is held against the bytes before the line feed, that carriage return included. Two
 * tests are tables of single calls, with the default limit and with given ones; the last one plays
 * a reader that feeds bytes one at a time and removes what each scan consumed.
 */
#include "platform/net/line_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornapax::net {
namespace {

TEST(LineRule, ScansTheFirstLineOfABuffer) {
  const std::string atLimit(MaxLineLength, 'a');
  const struct {
    const char* name;
    // A std::string, not a C string, because one row holds a NUL byte that must count towards the
    // length.
    std::string buffer;
    TLineResult result;
    // Text length without the break, while consumed includes it: "abc\r\n" gives 3 and 5, "abc\n"
    // gives 3 and 4.
    std::size_t lineLength;
    std::size_t consumed;
  } cases[] = {
      {"CR LF", "abc\r\n", TLineResult::Good, 3, 5},
      {"LF alone", "abc\n", TLineResult::Good, 3, 4},
      {"CR CR LF keeps the first CR", "\r\r\n", TLineResult::Good, 1, 3},
      {"CR in the middle stays", "a\rb\n", TLineResult::Good, 3, 4},
      {"lone CR ends nothing", "abc\r", TLineResult::NeedMore, 0, 0},
      {"empty line LF", "\n", TLineResult::Good, 0, 1},
      {"empty line CR LF", "\r\n", TLineResult::Good, 0, 2},
      {"empty buffer", "", TLineResult::NeedMore, 0, 0},
      {"every other byte value", std::string("\0\x01\x7f\x80\xff", 5) + "\n", TLineResult::Good, 5,
       6},
      {"two lines: only the first is taken", "one\r\ntwo\n", TLineResult::Good, 3, 5},
      {"limit bytes + LF", atLimit + "\n", TLineResult::Good, MaxLineLength, MaxLineLength + 1},
      {"limit bytes + CR LF: the CR counts", atLimit + "\r\n", TLineResult::TooLong, 0, 0},
      {"limit bytes + 1, no LF yet", atLimit + "a", TLineResult::TooLong, 0, 0},
      {"limit bytes + CR, no LF yet", atLimit + "\r", TLineResult::TooLong, 0, 0},
      {"limit bytes, no LF yet", atLimit, TLineResult::NeedMore, 0, 0},
  };
  for (const auto& c : cases) {
    const TLineScan scan = ScanLine(c.buffer);
    EXPECT_EQ(scan.Result, c.result) << "case: " << c.name;
    // The two lengths are compared for Good alone, so the zeros in the NeedMore and TooLong rows
    // are fillers and promise nothing about those fields.
    if (c.result != TLineResult::Good) continue;
    EXPECT_EQ(scan.LineLength, c.lineLength) << "case: " << c.name;
    EXPECT_EQ(scan.Consumed, c.consumed) << "case: " << c.name;
  }
}

// With limit 3, "abc\r\n" has four bytes before the line feed and is TooLong, although its text
// would fit.
TEST(LineRule, HonoursAGivenLimit) {
  const struct {
    const char* name;
    std::string buffer;
    std::size_t limit;
    TLineResult result;
  } cases[] = {
      {"at the limit", "abc\n", 3, TLineResult::Good},
      {"one over", "abcd\n", 3, TLineResult::TooLong},
      {"CR pushes it over", "abc\r\n", 3, TLineResult::TooLong},
      {"limit zero takes only empty lines", "\n", 0, TLineResult::Good},
      {"limit zero refuses CR LF", "\r\n", 0, TLineResult::TooLong},
      {"waiting at the limit", "abc", 3, TLineResult::NeedMore},
      {"waiting over the limit", "abcd", 3, TLineResult::TooLong},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScanLine(c.buffer, c.limit).Result, c.result) << "case: " << c.name;
}

// A reader appends what arrives and takes lines off the front; the rule must give the
// same lines however the bytes are cut into segments.
TEST(LineRule, LinesAcrossSegments) {
  const std::string wire = "first line\r\n\r\nsec\rond\nthird";
  std::string buffer;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < wire.size(); ++at) {
    buffer += wire[at];
    const std::size_t linesBefore = lines.size();
    // Loops until NeedMore, since a reader must drain the complete lines before it waits for more
    // bytes.
    for (;;) {
      const TLineScan scan = ScanLine(buffer);
      ASSERT_NE(scan.Result, TLineResult::TooLong) << "at byte " << at;
      if (scan.Result == TLineResult::NeedMore) break;
      lines.push_back(buffer.substr(0, scan.LineLength));
      // Erases Consumed bytes, not LineLength: a break left at the front would be read as an extra
      // empty line.
      buffer.erase(0, scan.Consumed);
    }
    // Only the line feed completes a line; until then the rule wants more.
    EXPECT_EQ(lines.size() - linesBefore, wire[at] == '\n' ? 1u : 0u) << "at byte " << at;
  }
  const std::vector<std::string> expected = {"first line", "", "sec\rond"};
  EXPECT_EQ(lines, expected);
  // The unfinished tail has no line feed, so it must stay in the buffer unchanged.
  EXPECT_EQ(buffer, "third");
}

}  // namespace
}  // namespace vornapax::net
