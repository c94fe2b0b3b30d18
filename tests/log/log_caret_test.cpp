// The log's caret model over real shown lines: every move, the word under a place, and
// the places kept while lines give way or the times column comes and goes.
#include "log/log_caret.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "support/qt_print.h"

namespace vornapax::log {

// Stays outside the unnamed namespace below: GoogleTest finds it by argument-dependent lookup in
// the namespace of the position's type, and without it a failed comparison would not show the line
// and column.
static void PrintTo(const TLineStore::TPosition& at, std::ostream* out) {
  *out << '{' << at.Line << ", " << at.Column << '}';
}

namespace {

using namespace Qt::Literals::StringLiterals;
using TPosition = TLineStore::TPosition;
using TMove = TLogCaret::TMove;

// Three lines: a plain one, an empty one, one with a surrogate pair at columns 1 and 2.
class TLogCaretTest : public testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so a line that one test appends is not there for
  // the next. With these three lines the end of the text is {3, 0}, a place one past the last
  // line.
  void SetUp() override {
    FStore.Append(u"ab cd"_s, 0);
    FStore.Append(QString(), 0);
    // Columns count UTF-16 units: x is at 0, the pair takes 1 and 2, y is at 3 and the line ends
    // at 4. A place may have column 0, 1, 3 or 4, never 2.
    FStore.Append(u"x\U0001F600y"_s, 0);
  }
  TLineStore FStore;
};

TEST_F(TLogCaretTest, EachMoveGoesToItsPlaceAndNeverIntoASurrogatePair) {
  constexpr int Times = TShownLines::TimesLength;
  const struct {
    const char* name;
    // With the times column shown, columns count from its start, so the text of a line begins at
    // Times and "ab cd" ends at Times + 5. Column 0 is still the start of the line.
    bool times;
    TPosition from;
    TMove move;
    TPosition expected;
  } cases[] = {
      {"next character", false, {0, 0}, TMove::NextChar, {0, 1}},
      {"next character over a line end", false, {0, 5}, TMove::NextChar, {1, 0}},
      {"next character over a pair", false, {2, 1}, TMove::NextChar, {2, 3}},
      {"next character to the end of the text", false, {2, 4}, TMove::NextChar, {3, 0}},
      {"next character at the end of the text", false, {3, 0}, TMove::NextChar, {3, 0}},
      {"previous character at the start", false, {0, 0}, TMove::PreviousChar, {0, 0}},
      {"previous character over a line end", false, {1, 0}, TMove::PreviousChar, {0, 5}},
      {"previous character over a pair", false, {2, 3}, TMove::PreviousChar, {2, 1}},
      {"next line, shorter", false, {0, 4}, TMove::NextLine, {1, 0}},
      {"next line into a pair", false, {1, 0}, TMove::NextLine, {2, 0}},
      {"next line from the last line", false, {2, 4}, TMove::NextLine, {3, 0}},
      {"previous line from the first line", false, {0, 2}, TMove::PreviousLine, {0, 2}},
      {"previous line from the end", false, {3, 0}, TMove::PreviousLine, {2, 0}},
      {"next page lands inside a pair", false, {0, 2}, TMove::NextPage, {2, 1}},
      {"next page past the end", false, {2, 3}, TMove::NextPage, {3, 0}},
      {"previous page", false, {2, 3}, TMove::PreviousPage, {0, 3}},
      {"previous page past the start", false, {1, 0}, TMove::PreviousPage, {0, 0}},
      {"start of line", false, {0, 3}, TMove::StartOfLine, {0, 0}},
      {"end of line", false, {0, 1}, TMove::EndOfLine, {0, 5}},
      {"end of line at the end of the text", false, {3, 0}, TMove::EndOfLine, {3, 0}},
      {"start of text", false, {2, 3}, TMove::StartOfText, {0, 0}},
      {"end of text", false, {0, 0}, TMove::EndOfText, {3, 0}},
      {"end of line with times", true, {0, 0}, TMove::EndOfLine, {0, Times + 5}},
      {"next character over a line end with times", true, {0, Times + 5}, TMove::NextChar, {1, 0}},
      {"previous character over a line end with times",
       true,
       {1, 0},
       TMove::PreviousChar,
       {0, Times + 5}},
      {"next character over a pair with times",
       true,
       {2, Times + 1},
       TMove::NextChar,
       {2, Times + 3}},
  };
  for (const auto& c : cases) {
    const TShownLines shown(FStore, c.times);
    EXPECT_EQ(TLogCaret::Step(shown, c.from, c.move, 2), c.expected) << "case: " << c.name;
  }
}

TEST_F(TLogCaretTest, SelectsTheRunOfCharactersOfOneKind) {
  FStore.Append(u"alpha beta_2  --> x"_s, 0);
  const TShownLines shown(FStore);
  const struct {
    const char* name;
    TPosition at;
    TPosition anchor;
    TPosition caret;
    QString selected;
  } cases[] = {
      {"a word at its start", {3, 0}, {3, 0}, {3, 5}, u"alpha"_s},
      {"a word with a digit and an underscore", {3, 8}, {3, 6}, {3, 12}, u"beta_2"_s},
      {"blanks", {3, 12}, {3, 12}, {3, 14}, u"  "_s},
      {"punctuation", {3, 15}, {3, 14}, {3, 17}, u"-->"_s},
      {"at the line's end, its last character", {3, 19}, {3, 18}, {3, 19}, u"x"_s},
      {"a surrogate pair whole", {2, 1}, {2, 1}, {2, 3}, u"\U0001F600"_s},
      {"an empty line", {1, 0}, {1, 0}, {1, 0}, QString()},
      {"the end of the text", {4, 0}, {4, 0}, {4, 0}, QString()},
  };
  for (const auto& c : cases) {
    TLogCaret caret;
    // Starts from a selection elsewhere, so the cases that select nothing prove that both places
    // are replaced, not just left alone.
    caret.Set({0, 1}, {0, 2});
    caret.SelectWordAt(shown, c.at);
    EXPECT_EQ(caret.Anchor(), c.anchor) << "case: " << c.name;
    EXPECT_EQ(caret.Caret(), c.caret) << "case: " << c.name;
    EXPECT_EQ(caret.SelectedText(shown, u"|"), c.selected) << "case: " << c.name;
  }
}

TEST_F(TLogCaretTest, PlacesAreMadeValidAndSelectionsReadInTextOrder) {
  const TShownLines shown(FStore);
  const struct {
    const char* name;
    TPosition at;
    TPosition expected;
  } cases[] = {
      {"before the text", {-1, 4}, {0, 0}},   {"past the text", {7, 2}, {3, 0}},
      {"past a line's end", {0, 99}, {0, 5}}, {"before a line's start", {0, -3}, {0, 0}},
      {"inside a pair", {2, 2}, {2, 1}},      {"a valid place", {2, 3}, {2, 3}},
  };
  for (const auto& c : cases) {
    // A line out of range decides the result whatever the column: {7, 2} becomes the end of the
    // text, not column 2 of some line. On a line that exists, only the column is brought into
    // range.
    EXPECT_EQ(TLogCaret::Valid(shown, c.at), c.expected) << "case: " << c.name;
  }

  // The caret before the anchor selects the same text as after it.
  TLogCaret caret;
  caret.Set({2, 3}, {0, 3});
  EXPECT_TRUE(caret.HasSelection());
  EXPECT_EQ(caret.SelectedText(shown, u"|"), u"cd||x\U0001F600"_s);
  caret.MoveTo({1, 0}, false);
  EXPECT_FALSE(caret.HasSelection());
  caret.SelectAll(shown);
  // Equal only if the selection reaches {3, 0}, past the last line, because the store's text
  // closes its last line with a line end too.
  EXPECT_EQ(caret.SelectedText(shown, u"\r\n"), FStore.Text());
}

TEST_F(TLogCaretTest, PlacesFollowTheirLinesAndCharacters) {
  const struct {
    const char* name;
    TPosition anchor;
    TPosition caret;
    std::uint64_t dropped;
    // Decides what happens when just one of the two places loses its line. Without it both go to
    // {0, 0}; with it the lost place goes there and the other follows its line, as {3, 3} becomes
    // {1, 3} after two dropped lines.
    bool keepWhatStays;
    TPosition anchorAfter;
    TPosition caretAfter;
  } drops[] = {
      {"none dropped", {0, 1}, {2, 2}, 0, false, {0, 1}, {2, 2}},
      {"both lines held", {2, 1}, {3, 0}, 2, false, {0, 1}, {1, 0}},
      {"the anchor's line gone", {1, 0}, {2, 3}, 2, false, {0, 0}, {0, 0}},
      {"the caret's line gone", {2, 3}, {0, 4}, 1, false, {0, 0}, {0, 0}},
      {"keeping, both lines held", {2, 1}, {3, 0}, 2, true, {0, 1}, {1, 0}},
      {"keeping, the anchor's line gone", {1, 2}, {3, 3}, 2, true, {0, 0}, {1, 3}},
      {"keeping, the caret's line gone", {2, 3}, {0, 4}, 1, true, {1, 3}, {0, 0}},
      {"keeping, both lines gone", {0, 3}, {1, 4}, 2, true, {0, 0}, {0, 0}},
  };
  for (const auto& c : drops) {
    TLogCaret caret;
    caret.Set(c.anchor, c.caret);
    // Only a count is passed, not the lines, so this is arithmetic on line numbers. Columns are
    // not checked against line lengths, which is why places such as {1, 2} on the empty line can
    // serve as cases.
    caret.LinesDropped(c.dropped, c.keepWhatStays);
    EXPECT_EQ(caret.Anchor(), c.anchorAfter) << "case: " << c.name;
    EXPECT_EQ(caret.Caret(), c.caretAfter) << "case: " << c.name;
  }

  // The times column comes: places on lines move along; the end of the text stays.
  constexpr int Times = TShownLines::TimesLength;
  TLogCaret caret;
  caret.Set({0, 3}, FStore.End());
  caret.ShiftColumns(Times, FStore.LineCount());
  EXPECT_EQ(caret.Anchor(), (TPosition{0, Times + 3}));
  EXPECT_EQ(caret.Caret(), FStore.End());
  // Only the first two characters are compared, since the selection runs on to the end and takes
  // in the times of the later lines.
  EXPECT_EQ(caret.SelectedText(TShownLines(FStore, true), u"|").left(2), u"cd"_s);
  // It goes: a place inside the column goes to the line's start.
  caret.Set({2, 4}, {1, Times});
  // Column 4 lies within the times column and would become negative, so it stops at 0. Column
  // Times is where the text starts and comes to 0 exactly.
  caret.ShiftColumns(-Times, FStore.LineCount());
  EXPECT_EQ(caret.Anchor(), (TPosition{2, 0}));
  EXPECT_EQ(caret.Caret(), (TPosition{1, 0}));
}

}  // namespace
}  // namespace vornapax::log
