// The log's text as shown with the times column: every offset, place and piece of text
// agrees with the whole text, before and after the store has rolled.
#include "log/shown_lines.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vornapax::log {

static void PrintTo(const TLineStore::TPosition& at, std::ostream* out) {
  *out << '{' << at.Line << ", " << at.Column << '}';
}

namespace {

using namespace Qt::Literals::StringLiterals;
using TPosition = TLineStore::TPosition;

// 2026-12-19 10:11:12.345 UTC and a few milliseconds on.
constexpr std::int64_t Moment = 1797675072345;

TEST(ShownLines, TimesStandBeforeEveryLineAndCountInEveryOffset) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const struct {
    const char* name;
    int fillers;  // lines that roll out before the three below
  } cases[] = {{"a fresh store", 0}, {"a rolled store", 40}};
  for (const auto& c : cases) {
    TLineStore store;
    for (int i = 0; i < c.fillers; ++i) store.Append(QString(100, u'f'), 0);
    // A line as long as the store gives way to the first line after it, with all before.
    if (c.fillers > 0) store.Append(QString(TLineStore::Capacity - 2, u'-'), 0);
    store.Append(u"ab"_s, Moment);
    store.Append(QString(), Moment + 1);
    store.Append(u"xyz"_s, Moment + 1002);
    const TShownLines lines(store, true);
    ASSERT_EQ(lines.LineCount(), 3) << "case: " << c.name;
    EXPECT_EQ(lines.FirstNumber(), c.fillers > 0 ? 41u : 0u) << "case: " << c.name;

    const QString text = lines.Text();
    EXPECT_EQ(text, u"10:11:12.345 ab\r\n10:11:12.346 \r\n10:11:13.347 xyz\r\n"_s)
        << "case: " << c.name;
    EXPECT_EQ(text.size(), lines.CharCount()) << "case: " << c.name;
    EXPECT_EQ(lines.Line(2), u"10:11:13.347 xyz"_s) << "case: " << c.name;
    EXPECT_EQ(lines.Prefix(2), u"10:11:13.347 "_s) << "case: " << c.name;
    EXPECT_EQ(lines.LineLength(2), 16) << "case: " << c.name;
    EXPECT_EQ(lines.LongestLength(), 16) << "case: " << c.name;
    EXPECT_EQ(lines.AppendedChars() - lines.DroppedChars(),
              static_cast<std::uint64_t>(lines.CharCount()))
        << "case: " << c.name;

    // Every offset names a place and back; inside a line end, the end of that line.
    for (int offset = 0; offset <= lines.CharCount(); ++offset) {
      const int back = lines.OffsetOf(lines.PositionOf(offset));
      EXPECT_EQ(back, offset < lines.CharCount() && text[offset] == u'\n' ? offset - 1 : offset)
          << "case: " << c.name << ", offset " << offset;
    }
    // Every piece between two offsets is that piece of the whole text.
    for (int from = 0; from <= lines.CharCount(); ++from) {
      for (int to = from; to <= lines.CharCount(); ++to) {
        ASSERT_EQ(lines.TextBetweenOffsets(from, to), text.mid(from, to - from))
            << "case: " << c.name << ", " << from << " to " << to;
      }
    }
    EXPECT_EQ(lines.TextBetween({0, 13}, {2, 15}, u"\n"), u"ab\n10:11:12.346 \n10:11:13.347 xy"_s)
        << "case: " << c.name;
    EXPECT_EQ(lines.PositionOf(static_cast<int>(text.indexOf(u"xyz"))), (TPosition{2, 13}))
        << "case: " << c.name;
  }
}

TEST(ShownLines, WithoutTimesTheyAreTheStoreItself) {
  TLineStore store;
  store.Append(u"one"_s, Moment);
  store.Append(u"two"_s, Moment);
  const TShownLines lines(store);
  EXPECT_FALSE(lines.WithTimes());
  EXPECT_EQ(lines.Text(), store.Text());
  EXPECT_EQ(lines.Line(1), u"two"_s);
  EXPECT_EQ(lines.Prefix(1), QString());
  EXPECT_EQ(lines.OffsetOf({1, 2}), store.OffsetOf({1, 2}));
  EXPECT_EQ(lines.CharCount(), store.CharCount());
  EXPECT_EQ(lines.DroppedChars(), store.DroppedChars());
}

}  // namespace
}  // namespace vornapax::log
