// The log's line store on its own: the roll at capacity, the longest-line figure, text
// between places and offsets, and the two ways of naming a place.
#include "log/line_store.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "support/qt_print.h"

namespace vornapax::log {

static void PrintTo(const TLineStore::TPosition& at, std::ostream* out) {
  *out << '{' << at.Line << ", " << at.Column << '}';
}

namespace {

using namespace Qt::Literals::StringLiterals;
using TPosition = TLineStore::TPosition;

constexpr int Capacity = TLineStore::Capacity;

QString Numbered(int number, int length) {
  QString line = QString::number(number).rightJustified(6, u'0') + u' ';
  return line.leftJustified(length, u'.');
}

// A store that has rolled, so that its offsets over its life no longer start at 0: the
// first of the lines given here ends up as line 0.
TLineStore Rolled(const std::vector<QString>& lines) {
  TLineStore store;
  for (int i = 0; i < 600; ++i) store.Append(Numbered(i, 126));
  store.Append(QString(Capacity - 2, u'-'));  // rolls out every line before it
  for (const QString& line : lines) store.Append(line);
  return store;
}

TEST(LineStore, RollsOldestLinesOutAtExactlyCapacity) {
  TLineStore store;
  // 512 lines of 126 characters and a line end fill the store to exactly Capacity.
  for (int i = 0; i < 512; ++i) store.Append(Numbered(i, 126));
  ASSERT_EQ(store.CharCount(), Capacity);
  ASSERT_EQ(store.LineCount(), 512);
  EXPECT_EQ(store.Line(0), Numbered(0, 126));
  EXPECT_EQ(store.FirstNumber(), 0u);

  store.Append(u"x"_s);
  EXPECT_EQ(store.LineCount(), 512);
  EXPECT_EQ(store.Line(0), Numbered(1, 126));
  EXPECT_EQ(store.Line(511), u"x"_s);
  EXPECT_EQ(store.CharCount(), Capacity - 128 + 3);
  EXPECT_EQ(store.FirstNumber(), 1u);

  // A line that needs more room than one dropped line gives: the fewest oldest go.
  store.Append(QString(300, u'y'));
  EXPECT_EQ(store.Line(0), Numbered(3, 126));
  EXPECT_EQ(store.CharCount(), Capacity - 3 * 128 + 3 + 302);
  EXPECT_EQ(store.FirstNumber(), 3u);
  EXPECT_EQ(store.DroppedChars(), 3u * 128);
  EXPECT_EQ(store.AppendedChars(), 512u * 128 + 3 + 302);
}

TEST(LineStore, StaysWithinCapacityAndItsCountsMatchItsText) {
  // Lines of many lengths, so that drops happen at every kind of boundary.
  TLineStore store;
  unsigned seed = 7;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245U + 12345U;
    store.Append(Numbered(i, 7 + static_cast<int>((seed >> 16) % 300U)));
    ASSERT_LE(store.CharCount(), Capacity) << "after append " << i;
  }
  EXPECT_EQ(store.Line(store.LineCount() - 1).left(6), u"003999"_s);
  int sum = 0;
  int longest = 0;
  for (int i = 0; i < store.LineCount(); ++i) {
    EXPECT_EQ(store.OffsetOf({i, 0}), sum) << "line " << i;
    sum += static_cast<int>(store.Line(i).size()) + 2;
    longest = std::max(longest, static_cast<int>(store.Line(i).size()));
  }
  EXPECT_EQ(store.CharCount(), sum);
  EXPECT_EQ(store.Text().size(), sum);
  EXPECT_EQ(store.LongestLength(), longest);
  EXPECT_EQ(store.AppendedChars() - store.DroppedChars(), static_cast<std::uint64_t>(sum));
  EXPECT_EQ(store.FirstNumber() + static_cast<std::uint64_t>(store.LineCount()), 4000u);
  // No more dropped than needed: less room is left than the longest line takes.
  EXPECT_GT(store.CharCount(), Capacity - (306 + 2));
}

TEST(LineStore, OverlongLineKeepsItsBeginningAndReplacesEverything) {
  const struct {
    const char* name;
    QString line;
    QString kept;
  } cases[] = {
      {"exactly the largest line", QString(Capacity - 2, u'z'), QString(Capacity - 2, u'z')},
      {"one character too long", QString(Capacity - 1, u'z'), QString(Capacity - 2, u'z')},
      {"far too long", QString(3 * Capacity, u'z'), QString(Capacity - 2, u'z')},
      // U+1F600 as its two halves, the high one last inside the limit: both go.
      {"a pair of surrogates across the limit", QString(Capacity - 3, u'z') + u"\U0001F600"_s,
       QString(Capacity - 3, u'z')},
      {"a pair of surrogates just inside the limit",
       QString(Capacity - 4, u'z') + u"\U0001F600"_s + u"z"_s,
       QString(Capacity - 4, u'z') + u"\U0001F600"_s},
  };
  for (const auto& c : cases) {
    TLineStore store;
    store.Append(u"before"_s);
    store.Append(c.line);
    ASSERT_EQ(store.LineCount(), 1) << "case: " << c.name;
    EXPECT_EQ(store.Line(0), c.kept) << "case: " << c.name;
    EXPECT_EQ(store.CharCount(), c.kept.size() + 2) << "case: " << c.name;
    EXPECT_EQ(store.LongestLength(), c.kept.size()) << "case: " << c.name;
  }
}

// The longest line held, after each append of lines of the given lengths. A line of 8190
// characters and its line end take an eighth of the store.
TEST(LineStore, LongestLengthFollowsAppendsAndTheLinesThatGiveWay) {
  constexpr int Eighth = Capacity / 8 - 2;
  const struct {
    const char* name;
    std::vector<int> lengths;
    std::vector<int> longest;
  } cases[] = {
      {"empty store", {}, {}},
      {"growing", {3, 5, 9}, {3, 5, 9}},
      {"shrinking", {9, 5, 3}, {9, 9, 9}},
      {"equal lengths", {4, 4, 4}, {4, 4, 4}},
      {"empty lines", {0, 0}, {0, 0}},
      {"the longest rolls out, the next longest stays",
       {Eighth, 10, Eighth - 1, Eighth - 1, Eighth - 1, Eighth - 1, Eighth - 1, Eighth - 1,
        Eighth - 1},
       {Eighth, Eighth, Eighth, Eighth, Eighth, Eighth, Eighth, Eighth, Eighth - 1}},
      {"a line longer than the rest replaces them all", {5, Capacity - 2, 7}, {5, Capacity - 2, 7}},
  };
  for (const auto& c : cases) {
    TLineStore store;
    EXPECT_EQ(store.LongestLength(), 0) << "case: " << c.name;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      store.Append(QString(c.lengths[i], u'w'));
      EXPECT_EQ(store.LongestLength(), c.longest[i]) << "case: " << c.name << ", append " << i;
    }
  }
}

TEST(LineStore, ClearLetsEveryLineGiveWayAndTheCountsGoOn) {
  TLineStore store = Rolled({u"one"_s, u"a longer line"_s, u"three"_s});
  const std::uint64_t appended = store.AppendedChars();
  const std::uint64_t first = store.FirstNumber();
  store.Clear();
  EXPECT_EQ(store.LineCount(), 0);
  EXPECT_EQ(store.CharCount(), 0);
  EXPECT_EQ(store.Text(), QString());
  EXPECT_EQ(store.LongestLength(), 0);
  EXPECT_EQ(store.FirstNumber(), first + 3) << "numbers name the lines over the store's life";
  EXPECT_EQ(store.DroppedChars(), appended);
  EXPECT_EQ(store.End(), (TPosition{0, 0}));
  store.Append(u"new"_s);
  EXPECT_EQ(store.Text(), u"new\r\n"_s);
  EXPECT_EQ(store.LongestLength(), 3);
  EXPECT_EQ(store.OffsetOf({0, 2}), 2);
  EXPECT_EQ(store.FirstNumber(), first + 3);
}

TEST(LineStore, TextBetweenTwoPlacesEndsLinesAsAsked) {
  TLineStore store;
  store.Append(u"zero"_s);
  store.Append(QString());
  store.Append(u"two \u2400"_s);
  const struct {
    const char* name;
    TPosition from, to;
    QString crlf, lf;
  } cases[] = {
      {"nothing", {0, 2}, {0, 2}, u""_s, u""_s},
      {"inside one line", {0, 1}, {0, 3}, u"er"_s, u"er"_s},
      {"a whole line without its end", {0, 0}, {0, 4}, u"zero"_s, u"zero"_s},
      {"over an empty line", {0, 2}, {2, 1}, u"ro\r\n\r\nt"_s, u"ro\n\nt"_s},
      {"to the end of the text", {2, 4}, {3, 0}, u"\u2400\r\n"_s, u"\u2400\n"_s},
      {"everything", {0, 0}, {3, 0}, u"zero\r\n\r\ntwo \u2400\r\n"_s, u"zero\n\ntwo \u2400\n"_s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store.TextBetween(c.from, c.to, u"\r\n"), c.crlf) << "case: " << c.name;
    EXPECT_EQ(store.TextBetween(c.from, c.to, u"\n"), c.lf) << "case: " << c.name;
  }
}

// Every pair of offsets, in a fresh store and in one that has rolled: the text between
// them is that part of the whole text, line ends cut anywhere included.
TEST(LineStore, TextBetweenOffsetsIsThatPartOfTheWholeText) {
  const std::vector<QString> lines = {u"ab"_s, QString(), u"c\U0001F600d"_s, u"e"_s};
  const struct {
    const char* name;
    TLineStore store;
  } cases[] = {
      {"fresh",
       [&] {
         TLineStore store;
         for (const QString& line : lines) store.Append(line);
         return store;
       }()},
      {"rolled", Rolled(lines)},
  };
  for (const auto& c : cases) {
    const TLineStore& store = c.store;
    const QString text = store.Text();
    ASSERT_EQ(text.size(), 4 + 2 + 6 + 3) << "case: " << c.name;
    ASSERT_TRUE(text.endsWith(u"c\U0001F600d\r\ne\r\n"_s)) << "case: " << c.name;
    const int count = store.CharCount();
    for (int from = 0; from <= count; ++from) {
      for (int to = from; to <= count; ++to) {
        EXPECT_EQ(store.TextBetweenOffsets(from, to), text.mid(from, to - from))
            << "case: " << c.name << ", from " << from << " to " << to;
      }
    }
    EXPECT_EQ(store.TextBetweenOffsets(-5, count + 5), text) << "case: " << c.name;
    EXPECT_EQ(store.TextBetweenOffsets(4, 2), QString()) << "case: " << c.name;
  }
}

TEST(LineStore, OffsetsAndPlacesNameTheSameCharacters) {
  // Text(): "ab\r\n" 0-3, "\r\n" 4-5, "cde\r\n" 6-10, end 11.
  const TLineStore store = Rolled({u"ab"_s, QString(), u"cde"_s});
  ASSERT_EQ(store.CharCount(), 11);
  const struct {
    int offset;
    TPosition at;
  } places[] = {
      {-3, {0, 0}}, {0, {0, 0}}, {1, {0, 1}}, {2, {0, 2}},  {3, {0, 2}},  {4, {1, 0}},
      {5, {1, 0}},  {6, {2, 0}}, {9, {2, 3}}, {10, {2, 3}}, {11, {3, 0}}, {40, {3, 0}},
  };
  for (const auto& p : places) {
    EXPECT_EQ(store.PositionOf(p.offset), p.at) << "offset " << p.offset;
  }
  const struct {
    TPosition at;
    int offset;
  } offsets[] = {
      {{0, 0}, 0}, {{0, 2}, 2},  {{0, 9}, 2},  {{1, 0}, 4},  {{2, 1}, 7},
      {{2, 3}, 9}, {{3, 0}, 11}, {{7, 2}, 11}, {{-1, 0}, 0},
  };
  for (const auto& o : offsets) {
    EXPECT_EQ(store.OffsetOf(o.at), o.offset) << "place " << o.at.Line << ", " << o.at.Column;
  }

  const TLineStore empty;
  EXPECT_EQ(empty.PositionOf(0), empty.End());
  EXPECT_EQ(empty.OffsetOf(empty.End()), 0);
  EXPECT_EQ(empty.Text(), QString());
}

}  // namespace
}  // namespace vornapax::log
