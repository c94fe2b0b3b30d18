// The lines a narrowed log shows: shown through a filter, they read exactly as a store
// that holds only them, with every column, while lines come and roll out.
#include "log/line_filter.h"
#include "log/shown_lines.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <string>

namespace vornapax::log {
namespace {

using namespace Qt::Literals::StringLiterals;

constexpr std::int64_t Moment = 1797675072345;

// A line of connection 1 to 3 by turns, a few of the window's own (0) between them, with
// a peer's address on each connection's first line and lengths that vary.
void AppendMixed(TLineStore& store, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    const std::uint64_t connection = i % 7 == 6 ? 0 : static_cast<std::uint64_t>(i % 3 + 1);
    const QString peer = i < 3 ? u"127.0.0.1:5050%1"_s.arg(i) : QString();
    store.Append(u"line %1 "_s.arg(i) + QString(i * 37 % 90, u'x'), Moment + i, connection, peer);
  }
}

// A store that holds the filter's lines alone, as they are in the store.
TLineStore OnlyThose(const TLineStore& store, const TLineFilter& filter) {
  TLineStore those;
  for (int i = 0; i < filter.LineCount(); ++i) {
    const auto at = static_cast<int>(filter.Number(i) - store.FirstNumber());
    those.Append(store.Line(at), store.Time(at), store.Connection(at), store.Peer(at));
  }
  return those;
}

// Everything the view reads of the narrowed lines agrees with the store of those lines.
void ExpectShownAsAlone(const TLineStore& store, const TLineFilter& filter,
                        const std::string& where) {
  const TLineStore those = OnlyThose(store, filter);
  for (const bool times : {false, true}) {
    for (const bool peers : {false, true}) {
      const std::string name = where + (times ? ", times" : "") + (peers ? ", peers" : "");
      const TShownLines narrowed(store, times, peers, &filter);
      const TShownLines alone(those, times, peers);
      ASSERT_EQ(narrowed.LineCount(), alone.LineCount()) << name;
      const QString text = alone.Text();
      EXPECT_EQ(narrowed.Text(), text) << name;
      EXPECT_EQ(narrowed.CharCount(), alone.CharCount()) << name;
      EXPECT_EQ(narrowed.LongestLength(), alone.LongestLength()) << name;
      EXPECT_EQ(narrowed.AppendedChars() - narrowed.DroppedChars(),
                static_cast<std::uint64_t>(narrowed.CharCount()))
          << name;
      EXPECT_EQ(narrowed.End(), alone.End()) << name;
      for (int line = 0; line < alone.LineCount(); ++line) {
        EXPECT_EQ(narrowed.Line(line), alone.Line(line)) << name << ", line " << line;
        EXPECT_EQ(narrowed.LineLength(line), alone.LineLength(line)) << name << ", line " << line;
        EXPECT_EQ(narrowed.PrefixLength(line), alone.PrefixLength(line))
            << name << ", line " << line;
        EXPECT_EQ(narrowed.StoreNumber(line), filter.Number(line)) << name << ", line " << line;
      }
      for (int offset = 0; offset <= alone.CharCount(); offset += 3) {
        const TLineStore::TPosition at = alone.PositionOf(offset);
        EXPECT_EQ(narrowed.PositionOf(offset), at) << name << ", offset " << offset;
        EXPECT_EQ(narrowed.OffsetOf(at), alone.OffsetOf(at)) << name << ", offset " << offset;
        EXPECT_EQ(narrowed.TextBetweenOffsets(offset, offset + 150),
                  alone.TextBetweenOffsets(offset, offset + 150))
            << name << ", offset " << offset;
      }
      if (alone.LineCount() > 1) {
        const TLineStore::TPosition from{0, 3};
        const TLineStore::TPosition to{alone.LineCount() - 1, 2};
        EXPECT_EQ(narrowed.TextBetween(from, to, u"\n"), alone.TextBetween(from, to, u"\n"))
            << name;
      }
    }
  }
}

TEST(LineFilter, ShowsItsLinesAsAStoreOfThemAloneWhileTheStoreRolls) {
  const struct {
    const char* name;
    std::uint64_t connection;
  } cases[] = {{"connection 1", 1}, {"the window's own lines", 0}, {"no line", 9}};
  for (const auto& c : cases) {
    TLineStore store;
    TLineFilter filter;
    const auto belongs = [&](int index) { return store.Connection(index) == c.connection; };
    int appended = 0;
    const auto append = [&](int count) {
      AppendMixed(store, appended, count);
      appended += count;
      filter.Follow(store, belongs);
    };
    append(40);
    ExpectShownAsAlone(store, filter, std::string(c.name) + ", fresh");
    // Line by line, until the first lines have long rolled out, then in a batch.
    for (int i = 0; i < 2500; ++i) append(1);
    ASSERT_GT(store.FirstNumber(), 1000u);
    ExpectShownAsAlone(store, filter, std::string(c.name) + ", rolled");
    append(300);
    ExpectShownAsAlone(store, filter, std::string(c.name) + ", a batch");
  }
}

TEST(LineFilter, LongLinesRollOutOfTheLongestAndOrdinalsGoOnAfterAClear) {
  TLineStore store;
  TLineFilter filter;
  const auto all = [](int) { return true; };
  store.Append(QString(30000, u'a'), Moment);
  store.Append(u"short"_s, Moment);
  filter.Follow(store, all);
  EXPECT_EQ(filter.LongestLength(), 30000);
  // Two lines that push the long one out of the store, and so out of the filter.
  store.Append(QString(20000, u'b'), Moment);
  store.Append(QString(20000, u'c'), Moment);
  filter.Follow(store, all);
  ASSERT_EQ(store.FirstNumber(), 1u);
  EXPECT_EQ(filter.FirstOrdinal(), 1u);
  EXPECT_EQ(filter.LongestLength(), 20000);
  ExpectShownAsAlone(store, filter, "after the long line");

  // A line that an ordinal named before the clear is never named again after it.
  const std::uint64_t ended =
      filter.FirstOrdinal() + static_cast<std::uint64_t>(filter.LineCount());
  filter.Clear();
  EXPECT_EQ(filter.LineCount(), 0);
  EXPECT_EQ(filter.CharsBefore(0), 0);
  filter.Follow(store, [&](int index) { return store.Line(index).startsWith(u'c'); });
  EXPECT_EQ(filter.FirstOrdinal(), ended);
  ASSERT_EQ(filter.LineCount(), 1);
  EXPECT_EQ(filter.Number(0), 3u);
  EXPECT_EQ(filter.IndexFrom(0), 0);
  EXPECT_EQ(filter.IndexFrom(4), 1);
  ExpectShownAsAlone(store, filter, "after the clear");
}

}  // namespace
}  // namespace vornapax::log
