/*
 * Checks two functions that work on a command line: SplitWords, which cuts it at blanks and
 * resolves quotes, and TrimCommandLine, which strips both ends. Both take bytes 1 to 32 as blank,
 * but they differ on NUL: trimming removes it at the ends, while splitting keeps it in a word.
 * Bytes from 128 up are ordinary to both, so UTF-8 text passes through whole.
 */
#include "console/split_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornapax::console {
namespace {

using TWords = std::vector<std::string>;

// A quote opens a quoted word only where a word starts; inside one, two quotes stand for one and a
// single quote ends it. Six quotes in a row therefore give two: the outer pair encloses and the
// inner four halve. A missing closing quote is no error, as the word then runs to the end of the
// line.
TEST(SplitWords, SplitsAtBlanksAndHonoursQuotes) {
  const struct {
    const char* name;
    // The rows with a NUL pass an explicit length, because a string built from the literal alone
    // would stop at the NUL.
    std::string line;
    TWords words;
  } cases[] = {
      {"run of blanks", "port    8080", {"port", "8080"}},
      {"tab and blank", "send\t10.0.0.1 hi", {"send", "10.0.0.1", "hi"}},
      {"runs of blanks and tabs around", " \t a \t\t b\t ", {"a", "b"}},
      {"every byte 1 to 32 separates",
       "a\x01"
       "b\x1f"
       "c\r\nd",
       {"a", "b", "c", "d"}},
      {"empty line", "", {}},
      {"only blanks", " \t ", {}},
      {"quoted word with a blank", "send host \"hello world\"", {"send", "host", "hello world"}},
      {"doubled quote in a quoted word", "echomode \"a\"\"b\"", {"echomode", "a\"b"}},
      {"quoted word with blanks and doubled quotes", "\" say \"\"hi\"\" \"", {" say \"hi\" "}},
      {"only doubled quotes", "\"\"\"\"\"\"", {"\"\""}},
      {"empty quoted word", "\"\"", {""}},
      {"empty quoted words between others", "a \"\" b", {"a", "", "b"}},
      {"next word starts right after the closing quote", "\"ab\"cd", {"ab", "cd"}},
      {"two quoted words back to back", "\"a\"\"\" \"b\"", {"a\"", "b"}},
      {"quote inside a bare word is ordinary", "ab\"cd\"", {"ab\"cd\""}},
      {"quote in a bare word does not join blanks", "ab\"c d\"", {"ab\"c", "d\""}},
      {"comma is a word byte", "a,b", {"a,b"}},
      {"lone quote", "\"", {""}},
      {"unclosed quote keeps the last character", "\"abc", {"abc"}},
      {"unclosed quote, one character", "\"a", {"a"}},
      {"unclosed quote with a doubled quote", "\"a\"\"b", {"a\"b"}},
      {"unclosed quote takes the rest of the line", "say \"x y", {"say", "x y"}},
      {"unclosed quote ending in blanks", "say \"x  ", {"say", "x  "}},
      {"UTF-8 stays whole",
       "echo gr\xc3\xbc\xc3\x9f \xe2\x82\xac",
       {"echo", "gr\xc3\xbc\xc3\x9f", "\xe2\x82\xac"}},
      {"UTF-8 bytes are never delimiters", "\xc2\xa0\xc2\xa0", {"\xc2\xa0\xc2\xa0"}},
      {"NUL is a word byte", std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
      {"NUL alone is a word", std::string(" \0 ", 3), {std::string(1, '\0')}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitWords(c.line), c.words) << "case: " << c.name;
}

// Bytes must be compared as unsigned: as a signed char \xa0 is -96, which would fall below 32 and
// be trimmed.
TEST(TrimCommandLine, RemovesBytesUpTo32AtBothEnds) {
  const struct {
    const char* name;
    std::string line;
    std::string trimmed;
  } cases[] = {
      {"nothing to trim", "port 80", "port 80"},
      {"blanks and tabs", " \t port 80 \t", "port 80"},
      {"line ends", "port 80\r\n", "port 80"},
      {"NUL at the ends", std::string("\0port\0", 6), "port"},
      {"bytes inside stay", std::string(" a\0\t b ", 7), std::string("a\0\t b", 5)},
      {"only blanks", " \r\n\t ", ""},
      {"empty", "", ""},
      {"byte 33 stays", "!", "!"},
      {"bytes from 128 up stay", "\xa0x\xff", "\xa0x\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimCommandLine(c.line), c.trimmed) << "case: " << c.name;
}

}  // namespace
}  // namespace vornapax::console
