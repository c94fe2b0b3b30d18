// What assistive technology reads of the log, asked through Qt's accessibility as a
// screen reader's bridge asks, of a real view on the offscreen platform.
#include "log/log_accessible.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <functional>
#include <ostream>
#include <vector>

#include "log/log_view.h"
#include "log_view_fixture.h"
#include "support/qt_print.h"

namespace vornapax::log {

static void PrintTo(const TTextChange& change, std::ostream* out) {
  *out << "{removed " << change.Removed << ", new from " << change.NewFrom << '}';
}

namespace {

using namespace Qt::Literals::StringLiterals;

class TLogAccessibleTest : public TLogViewTest {
 protected:
  QAccessibleInterface* Interface() { return QAccessible::queryAccessibleInterface(&FView); }
  QAccessibleTextInterface* Text() { return Interface()->textInterface(); }
};

TEST_F(TLogAccessibleTest, IsReadOnlyMultiLineTextHoldingTheStoresText) {
  FView.Append(u"first"_s);
  FView.Append(QString());
  FView.Append(u"third \u2400"_s);
  QAccessibleInterface* log = Interface();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->role(), QAccessible::EditableText);
  const QAccessible::State state = log->state();
  EXPECT_TRUE(state.readOnly);
  EXPECT_TRUE(state.multiLine);
  EXPECT_TRUE(state.selectableText);
  EXPECT_TRUE(state.focusable);
  EXPECT_EQ(log->text(QAccessible::Value), FView.Store().Text());

  QAccessibleTextInterface* text = log->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), 7 + 2 + 9);
  EXPECT_EQ(text->text(0, text->characterCount()), u"first\r\n\r\nthird \u2400\r\n"_s);
  EXPECT_EQ(text->text(3, 10), u"st\r\n\r\nt"_s);
  EXPECT_EQ(text->cursorPosition(), text->characterCount());
}

// A line runs from its first character to the next line's, line end included; the end of
// the text is an empty line. The answers are those of Qt's own implementation over the
// whole text, for every offset, before, at and after it, in a fresh and a rolled store.
TEST_F(TLogAccessibleTest, LinesAtBeforeAndAfterEveryOffsetAreQtsOwn) {
  const struct {
    const char* name;
    int rollingLines;
  } cases[] = {{"fresh", 0}, {"rolled", 600}};
  for (const auto& c : cases) {
    TLogView view;
    for (int i = 0; i < c.rollingLines; ++i) view.Append(QString(126, u'r'));
    for (const QString& line : {u"ab"_s, QString(), u"c\U0001F600d e"_s, u"f"_s}) view.Append(line);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    ASSERT_NE(text, nullptr);
    // The rolled store holds the last 511 rolling lines before the four; the offsets looked
    // at are those of its first line and of the last lines, around every line end.
    const int count = text->characterCount();
    ASSERT_EQ(count, (c.rollingLines > 0 ? 511 * 128 : 0) + 4 + 2 + 8 + 3) << "case: " << c.name;
    const auto lookedAt = [count](int offset) { return offset <= 130 || offset >= count - 150; };

    using TQuery = std::function<QString(int offset, int* start, int* end)>;
    for (const auto boundary : {QAccessible::LineBoundary, QAccessible::ParagraphBoundary}) {
      const struct {
        const char* which;
        TQuery ours, qts;
      } queries[] = {
          {"at", [&](int o, int* s, int* e) { return text->textAtOffset(o, boundary, s, e); },
           [&](int o, int* s, int* e) {
             return text->QAccessibleTextInterface::textAtOffset(o, boundary, s, e);
           }},
          {"before",
           [&](int o, int* s, int* e) { return text->textBeforeOffset(o, boundary, s, e); },
           [&](int o, int* s, int* e) {
             return text->QAccessibleTextInterface::textBeforeOffset(o, boundary, s, e);
           }},
          {"after", [&](int o, int* s, int* e) { return text->textAfterOffset(o, boundary, s, e); },
           [&](int o, int* s, int* e) {
             return text->QAccessibleTextInterface::textAfterOffset(o, boundary, s, e);
           }},
      };
      for (const auto& q : queries) {
        for (int offset = -1; offset <= count; ++offset) {
          if (!lookedAt(offset)) continue;
          int start = 0;
          int end = 0;
          int qtStart = 0;
          int qtEnd = 0;
          EXPECT_EQ(q.ours(offset, &start, &end), q.qts(offset, &qtStart, &qtEnd))
              << "case: " << c.name << ", " << q.which << " offset " << offset << ", boundary "
              << boundary;
          EXPECT_EQ(start, qtStart) << "case: " << c.name << ", " << q.which << " " << offset;
          EXPECT_EQ(end, qtEnd) << "case: " << c.name << ", " << q.which << " " << offset;
        }
      }
    }
  }
}

TEST_F(TLogAccessibleTest, LineAtTheCaretFollowsTheKeys) {
  FView.Append(u"alpha"_s);
  FView.Append(u"beta gamma"_s);
  FView.setFocus();
  QAccessibleTextInterface* text = Text();
  ASSERT_NE(text, nullptr);
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int caret;
    QString line;
  } steps[] = {
      {"at the end, the empty line", Qt::Key_End, Qt::ControlModifier, 19, u""_s},
      {"up to the newest line", Qt::Key_Up, {}, 7, u"beta gamma\r\n"_s},
      {"one character on", Qt::Key_Right, {}, 8, u"beta gamma\r\n"_s},
      {"up to the first line", Qt::Key_Up, {}, 1, u"alpha\r\n"_s},
      {"the start of the text", Qt::Key_Home, Qt::ControlModifier, 0, u"alpha\r\n"_s},
  };
  for (const auto& s : steps) {
    QTest::keyClick(&FView, s.key, s.modifiers);
    EXPECT_EQ(text->cursorPosition(), s.caret) << "step: " << s.name;
    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
              s.line)
        << "step: " << s.name;
  }
}

TEST_F(TLogAccessibleTest, SelectionAndCaretGoBothWays) {
  FView.Append(u"abc"_s);
  FView.Append(u"defgh"_s);
  FView.setFocus();
  QAccessibleTextInterface* text = Text();
  ASSERT_NE(text, nullptr);
  int start = -1;
  int end = -1;
  EXPECT_EQ(text->selectionCount(), 0);

  // The user's selection, read.
  QTest::keyClick(&FView, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&FView, Qt::Key_Right);
  QTest::keyClick(&FView, Qt::Key_Down, Qt::ShiftModifier);
  ASSERT_EQ(FView.SelectedText(), u"bc\r\nd"_s);
  ASSERT_EQ(text->selectionCount(), 1);
  text->selection(0, &start, &end);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, 6);
  EXPECT_EQ(text->cursorPosition(), 6);

  // A selection set through the interface is the view's, backwards as well, and an
  // offset inside a line end stands for the end of that line.
  const struct {
    int from, to;
    QString selected;
    int caret;
  } cases[] = {
      {0, 3, u"abc"_s, 3},
      {8, 2, u"c\r\ndef"_s, 2},
      {4, 10, u"\r\ndefgh"_s, 10},
      {1, 1, u""_s, 1},
  };
  for (const auto& c : cases) {
    text->setSelection(0, c.from, c.to);
    EXPECT_EQ(FView.SelectedText(), c.selected) << "from " << c.from << " to " << c.to;
    EXPECT_EQ(FView.CaretPosition(), c.caret) << "from " << c.from << " to " << c.to;
    EXPECT_EQ(text->selectionCount(), c.selected.isEmpty() ? 0 : 1);
  }

  text->addSelection(5, 9);
  EXPECT_EQ(FView.SelectedText(), u"defg"_s);
  text->removeSelection(0);
  EXPECT_EQ(FView.SelectedText(), QString());
  EXPECT_EQ(FView.CaretPosition(), 9);
  text->setCursorPosition(2);
  EXPECT_EQ(FView.CaretPosition(), 2);
  EXPECT_EQ(text->selectionCount(), 0);

  // An append ends any selection and puts the caret at the end.
  text->setSelection(0, 0, 3);
  FView.Append(u"i"_s);
  EXPECT_EQ(text->selectionCount(), 0);
  EXPECT_EQ(text->cursorPosition(), text->characterCount());
}

TEST_F(TLogAccessibleTest, CharacterRectanglesAndPointsNameTheSameOffsets) {
  FView.Append(u"alpha"_s);
  FView.Append(u"beta \u6F22 gamma"_s);  // not in columns of one width: measured
  Settle();
  QAccessibleTextInterface* text = Text();
  ASSERT_NE(text, nullptr);
  for (const int offset : {0, 3, 7, 11, 12, 13, 17}) {
    const QRect rect = text->characterRect(offset);
    EXPECT_GT(rect.width(), 0) << "offset " << offset;
    EXPECT_EQ(text->offsetAtPoint(rect.center()), offset) << "offset " << offset;
  }
  EXPECT_EQ(text->offsetAtPoint(FView.mapToGlobal(QPoint(-5, -5))), -1);
}

// What a screen reader is told once the view follows the appends: how much of what it
// was told last rolled out, and from where on the text is new to it. Lines of 2046
// characters and a line end take a 32nd of the store.
TEST(LogAccessibleChange, TellsWhatRolledOutAndWhatIsNew) {
  const QString filler(TLineStore::Capacity / 32 - 2, u'f');
  const struct {
    const char* name;
    int toldLines;  // of "one" and "two", before the reader was told
    int fillers;    // appended since
    QString last;   // appended after them, unless empty
    TTextChange change;
    bool cleared = false;  // the log cleared before last
  } cases[] = {
      {"nothing new", 2, 0, {}, {0, 10}},
      {"into a fresh store", 0, 0, u"one"_s, {0, 0}},
      {"after what was told", 2, 0, u"three"_s, {0, 10}},
      // 10 + 31 x 2048 characters leave 2038 free: a line of 2040 and its end need "one" gone.
      {"the oldest told line rolls out", 2, 31, QString(2040, u'x'), {5, 5}},
      {"every told line rolls out", 2, 32, {}, {10, 0}},
      {"a clear", 2, 0, {}, {10, 0}, true},
      {"a clear and a line after it", 2, 0, u"three"_s, {10, 0}, true},
      {"a clear of lines never told", 0, 3, u"three"_s, {0, 0}, true},
  };
  for (const auto& c : cases) {
    TLineStore store;
    const QString told[] = {u"one"_s, u"two"_s};
    for (int i = 0; i < c.toldLines; ++i) store.Append(told[i]);
    const std::uint64_t toldDropped = store.DroppedChars();
    const std::uint64_t toldAppended = store.AppendedChars();
    for (int i = 0; i < c.fillers; ++i) store.Append(filler);
    if (c.cleared) store.Clear();
    if (!c.last.isEmpty()) store.Append(c.last);
    EXPECT_EQ(ChangeSince(store, toldDropped, toldAppended), c.change) << "case: " << c.name;
  }
}

TEST(LogAccessibleChange, LinesThatCameAndWentBetweenTwoReportsAreNeverTold) {
  const QString filler(TLineStore::Capacity / 32 - 2, u'f');
  TLineStore store;
  store.Append(u"one"_s);
  store.Append(u"two"_s);
  const std::uint64_t toldDropped = store.DroppedChars();
  const std::uint64_t toldAppended = store.AppendedChars();
  // More than the store holds: everything told rolls out, and so does the first filler.
  for (int i = 0; i < 33; ++i) store.Append(filler);
  ASSERT_GT(store.DroppedChars(), toldAppended);
  EXPECT_EQ(ChangeSince(store, toldDropped, toldAppended), (TTextChange{10, 0}));
}

}  // namespace
}  // namespace vornapax::log
