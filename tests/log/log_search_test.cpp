// Finding text in the lines as shown: the next and the previous match from a place, the
// wrap at the ends, letter case, matches in and across the times column, the lines that
// match as the store rolls, and the matches of one line.
#include "log/log_search.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace vornapax::log {

// GoogleTest finds this by argument-dependent lookup, which searches the namespace that holds
// TLineStore but not an unnamed namespace inside it, so it has to stand out here. A failed
// comparison then prints a position as {3, 16}.
static void PrintTo(const TLineStore::TPosition& at, std::ostream* out) {
  *out << '{' << at.Line << ", " << at.Column << '}';
}

namespace {

using namespace Qt::Literals::StringLiterals;
using TPosition = TLineStore::TPosition;

constexpr std::int64_t Moment = 1797675072345;  // 2026-12-19 10:11:12.345 UTC

// The column numbers in the tests below rest on these texts: ignoring case, "get" starts at {0,
// 0}, {3, 0} and {3, 16}. Changing a line means working the tables out again.
TLineStore Sample() {
  TLineStore store;
  const QString lines[] = {
      u"GET /index.html HTTP/1.0"_s,   // 0
      u"Host: localhost"_s,            // 1
      QString(),                       // 2
      u"get lower, then GET again"_s,  // 3
      u"nothing here"_s,               // 4
  };
  for (int i = 0; i < 5; ++i) store.Append(lines[i], Moment + i * 1000);
  return store;
}

TEST(LogSearch, FindsForwardAndBackFromAPlaceAndWrapsAtTheEnds) {
  const TLineStore store = Sample();
  const TShownLines lines(store);
  const struct {
    const char* name;
    QString pattern;
    Qt::CaseSensitivity sensitivity;
    TPosition from;
    bool forward;
    bool found;
    // Not compared when found is false, so those cases leave it empty.
    TPosition at;  // the match's start
    bool wrapped;
  } cases[] = {
      {"forward from the start", u"get"_s, Qt::CaseInsensitive, {0, 0}, true, true, {0, 0}, false},
      {"forward past the first", u"get"_s, Qt::CaseInsensitive, {0, 1}, true, true, {3, 0}, false},
      {"forward in the same line",
       u"get"_s,
       Qt::CaseInsensitive,
       {3, 3},
       true,
       true,
       {3, 16},
       false},
      {"forward past the last wraps",
       u"get"_s,
       Qt::CaseInsensitive,
       {3, 17},
       true,
       true,
       {0, 0},
       true},
      {"forward from the end wraps",
       u"get"_s,
       Qt::CaseInsensitive,
       {5, 0},
       true,
       true,
       {0, 0},
       true},
      {"letter case counts", u"get"_s, Qt::CaseSensitive, {0, 0}, true, true, {3, 0}, false},
      {"backward: the last that ends before",
       u"get"_s,
       Qt::CaseInsensitive,
       {3, 23},
       false,
       true,
       {3, 16},
       false},
      {"backward: ends exactly at the place",
       u"get"_s,
       Qt::CaseInsensitive,
       {3, 3},
       false,
       true,
       {3, 0},
       false},
      {"backward into an earlier line",
       u"get"_s,
       Qt::CaseInsensitive,
       {3, 2},
       false,
       true,
       {0, 0},
       false},
      {"backward past the first wraps",
       u"get"_s,
       Qt::CaseInsensitive,
       {0, 2},
       false,
       true,
       {3, 16},
       true},
      {"backward wraps within one matching line",
       u"Host"_s,
       Qt::CaseSensitive,
       {1, 0},
       false,
       true,
       {1, 0},
       true},
      {"no line holds it", u"POST"_s, Qt::CaseInsensitive, {0, 0}, true, false, {}, false},
      {"an empty text finds nothing",
       QString(),
       Qt::CaseInsensitive,
       {0, 0},
       true,
       false,
       {},
       false},
  };
  for (const auto& c : cases) {
    TLogSearch search;
    search.SetPattern(c.pattern, c.sensitivity);
    search.Update(lines);
    const auto match = search.Find(lines, c.from, c.forward);
    // An assertion rather than an expectation, since the lines below dereference the match.
    ASSERT_EQ(match.has_value(), c.found) << "case: " << c.name;
    if (!match) continue;
    EXPECT_EQ(match->From, c.at) << "case: " << c.name;
    // To is the column after the last matching character: "get" at {3, 16} ends at {3, 19}.
    EXPECT_EQ(match->To, (TPosition{c.at.Line, c.at.Column + static_cast<int>(c.pattern.size())}))
        << "case: " << c.name;
    EXPECT_EQ(match->Wrapped, c.wrapped) << "case: " << c.name;
  }
}

TEST(LogSearch, CountsMatchingLinesAndFindsEveryMatchOfALine) {
  const TLineStore store = Sample();
  const TShownLines lines(store);
  const struct {
    QString pattern;
    Qt::CaseSensitivity sensitivity;
    int matchingLines;
    std::vector<int> inLine3;
  } cases[] = {
      {u"get"_s, Qt::CaseInsensitive, 2, {0, 16}}, {u"GET"_s, Qt::CaseSensitive, 2, {16}},
      {u"e"_s, Qt::CaseSensitive, 3, {1, 7, 13}},  {u"ee"_s, Qt::CaseInsensitive, 0, {}},
      {u"O"_s, Qt::CaseInsensitive, 3, {5}},
  };
  for (const auto& c : cases) {
    TLogSearch search;
    search.SetPattern(c.pattern, c.sensitivity);
    search.Update(lines);
    EXPECT_EQ(search.MatchingLines(), c.matchingLines) << c.pattern.toStdString();
    EXPECT_EQ(search.MatchesInLine(lines, 3), c.inLine3) << c.pattern.toStdString();
  }
  // Matches follow one another without overlap.
  TLineStore runs;
  runs.Append(u"aaaaa"_s);
  TLogSearch search;
  search.SetPattern(u"aa"_s, Qt::CaseSensitive);
  // A match at 0 takes columns 0 and 1, so the next can start no earlier than 2, and the fifth
  // letter is left over. No Update() comes first: here the pattern and the line are enough.
  EXPECT_EQ(search.MatchesInLine(TShownLines(runs), 0), (std::vector<int>{0, 2}));
}

// The zone is set before any line is shown, so that local time is UTC and the expected columns
// hold on every machine. The time and its blank take 13 characters, so column 16 of the text
// becomes column 29 as shown.
TEST(LogSearch, FindsInTheTimesColumnAndAcrossItsEndWhileItIsShown) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const TLineStore store = Sample();
  // Line 3 shows as "10:11:15.345 get lower, then GET again".
  const struct {
    const char* name;
    bool withTimes;
    QString pattern;
    int matchingLines;
    TPosition forwardFrom;
    TPosition forwardAt;
    TPosition backwardFrom;
    TPosition backwardAt;
  } cases[] = {
      {"a time", true, u"11:15"_s, 1, {0, 0}, {3, 3}, {5, 0}, {3, 3}},
      {"the end of a time and the text", true, u"345 get"_s, 2, {1, 0}, {3, 9}, {3, 16}, {3, 9}},
      {"text after the column", true, u"GET"_s, 2, {0, 14}, {3, 13}, {3, 36}, {3, 29}},
      {"a blank starts in the column", true, u" Host"_s, 1, {0, 0}, {1, 12}, {2, 0}, {1, 12}},
      {"no times: nothing of them", false, u"11:15"_s, 0, {0, 0}, {}, {0, 0}, {}},
  };
  for (const auto& c : cases) {
    const TShownLines lines(store, c.withTimes);
    TLogSearch search;
    search.SetPattern(c.pattern, Qt::CaseInsensitive);
    search.Update(lines);
    EXPECT_EQ(search.MatchingLines(), c.matchingLines) << "case: " << c.name;
    // With no match the positions in the table are only fillers.
    if (c.matchingLines == 0) continue;
    const auto forward = search.Find(lines, c.forwardFrom, true);
    ASSERT_TRUE(forward.has_value()) << "case: " << c.name;
    EXPECT_EQ(forward->From, c.forwardAt) << "case: " << c.name;
    // Columns count in the line as shown, time included, so the text is cut from there and not
    // from the store.
    EXPECT_EQ(lines.Line(forward->From.Line).mid(forward->From.Column, c.pattern.size()).toLower(),
              c.pattern.toLower())
        << "case: " << c.name;
    const auto backward = search.Find(lines, c.backwardFrom, false);
    ASSERT_TRUE(backward.has_value()) << "case: " << c.name;
    EXPECT_EQ(backward->From, c.backwardAt) << "case: " << c.name;
    const std::vector<int> columns = search.MatchesInLine(lines, c.forwardAt.Line);
    ASSERT_FALSE(columns.empty()) << "case: " << c.name;
    // Holds because every forwardAt is the first match of its line; "GET" has a second one at
    // column 29.
    EXPECT_EQ(columns.front(), c.forwardAt.Column) << "case: " << c.name;
  }
}

// One search is updated along the way while old lines drop out, and must end with the same count
// as one that sees only the final lines.
TEST(LogSearch, MatchingLinesFollowARollingStoreAsAFreshLookWould) {
  TLineStore store;
  TLogSearch following;
  following.SetPattern(u"match"_s, Qt::CaseInsensitive);
  // Lines of 998 characters and a line end: 65 fit; every third one matches.
  for (int i = 0; i < 400; ++i) {
    QString line = QString::number(i).leftJustified(998, u'.');
    // Overwrites five dots, so the length stays 998; the number has at most three digits and never
    // reaches column 10.
    if (i % 3 == 0) line.replace(10, 5, u"MATCH"_s);
    store.Append(line);
    // Updating only every seventh line lets several lines come and go between two looks.
    if (i % 7 == 0) following.Update(TShownLines(store));
  }
  following.Update(TShownLines(store));
  TLogSearch fresh;
  fresh.SetPattern(u"match"_s, Qt::CaseInsensitive);
  fresh.Update(TShownLines(store));
  EXPECT_EQ(following.MatchingLines(), fresh.MatchingLines());
  // Counted from the store itself, so two searches that agree on a wrong number still fail. With
  // 65 lines held, 335 to 399, the matches are 336, 339 and so on to 399, which makes 22.
  int expected = 0;
  for (int line = 0; line < store.LineCount(); ++line) {
    if (store.Line(line).contains(u"MATCH")) ++expected;
  }
  EXPECT_EQ(following.MatchingLines(), expected);
  // Finding walks exactly the matching lines held, in order, and wraps once.
  const TShownLines lines(store);
  TPosition at{0, 0};
  int found = 0;
  for (;;) {
    const auto match = following.Find(lines, at, true);
    ASSERT_TRUE(match.has_value());
    // After the last match the search comes round to the first again, which has been counted
    // already.
    if (match->Wrapped) break;
    EXPECT_EQ(store.Line(match->From.Line).mid(match->From.Column, 5), u"MATCH"_s);
    // Going on from the end moves past this match; going on from its start would find it again.
    at = match->To;
    ++found;
  }
  EXPECT_EQ(found, expected);
  // Turning the times column on looks at every line again.
  following.Update(TShownLines(store, true));
  // The count stays the same because a time has no letters that could add a match.
  EXPECT_EQ(following.MatchingLines(), expected);
}

}  // namespace
}  // namespace vornapax::log
