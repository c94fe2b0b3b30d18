/*
 * Runs a table of messages through FailureBoxText and compares each result whole, which checks
 * both the ending and that the rest of the text is unchanged.
 */
#include "platform/gui/failure_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vornapax::gui {
namespace {

// The last byte alone decides: '/' (0x2F) is above '.' (0x2E) and gets a full stop, '-' (0x2D)
// does not. Bytes compare as unsigned: 0xFF, negative as a signed char, still counts as above the
// dot. An empty message stays empty.
TEST(FailureBoxText, FullStopOnlyAfterBytesAboveTheDot) {
  const struct {
    const char* name;
    std::string message;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"letter", "Connection refused", "Connection refused."},
      {"digit", "Port 80", "Port 80."},
      {"question mark sorts above the dot", "Who?", "Who?."},
      {"full stop", "Done.", "Done."},
      {"exclamation mark", "Stop!", "Stop!"},
      {"closing parenthesis", "Refused (10061)", "Refused (10061)"},
      {"comma", "a,", "a,"},
      {"hyphen", "a-", "a-"},
      {"slash sorts above the dot", "a/", "a/."},
      {"LF", "first\n", "first\n"},
      {"CR LF", "first\r\n", "first\r\n"},
      {"UTF-8 ending", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f."},
      {"byte 0xFF", "\xff", "\xff."},
      {"socket error text", "Socket Error # 10061\r\nConnection refused.",
       "Socket Error # 10061\r\nConnection refused."},
      {"conversion error", "'abc' is not a valid integer value",
       "'abc' is not a valid integer value."},
  };
  for (const auto& c : cases) EXPECT_EQ(FailureBoxText(c.message), c.text) << "case: " << c.name;
}

}  // namespace
}  // namespace vornapax::gui
