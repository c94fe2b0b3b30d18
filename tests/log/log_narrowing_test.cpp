// Narrowing a real view to one connection's lines or to the lines that hold the find
// text: what is shown, counted, selected, copied and read, the lines that come and roll
// out meanwhile, and everything back with the caret on its line; the store, Save As and
// the capacity stay the whole log's.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "context_menu.h"
#include "log/find_bar.h"
#include "log_view_fixture.h"
#include "support/qt_print.h"

namespace vornapax::log {
namespace {

using namespace Qt::Literals::StringLiterals;
using TPosition = TLineStore::TPosition;

// Lines each ended by LF.
QString Ended(const QStringList& lines) {
  QString text;
  for (const QString& line : lines) text += line + u'\n';
  return text;
}

class TNarrowingTest : public TLogViewTest {
 protected:
  void SetUp() override {
    TLogViewTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FView));
    FView.setFocus();
  }
  void Add(const QString& text, std::uint64_t connection, const QString& peer = {}) {
    FView.Append(TLogEntry{text, NowMsecs(), connection, peer, {}});
  }
  // Two connections talking at once, between lines of the window's own.
  void TwoConnections() {
    Add(u"Server activated."_s, 0);
    Add(u"Connected."_s, 17, u"127.0.0.1:50514"_s);
    Add(u"Connected."_s, 18, u"127.0.0.1:50600"_s);
    Add(u"[INCAME:]GET / HTTP/1.1"_s, 17);
    Add(u"[INCAME:]hello"_s, 18);
    Add(u"[INCAME:]Host: localhost"_s, 17);
    Add(u"help"_s, 0);
    Settle();
  }
  // The lines shown, each ended by LF, so that a failed check prints them.
  QString ShownLines() const {
    QString lines;
    for (int i = 0; i < FView.Shown().LineCount(); ++i) lines += FView.Shown().Line(i) + u'\n';
    return lines;
  }
  TFindBar* Bar() const { return FView.Finding().Bar(); }
  QAccessibleTextInterface* Reader() {
    return QAccessible::queryAccessibleInterface(&FView)->textInterface();
  }
};

// The menu's entries are about the line it was opened on, even when lines come while it
// is open and older ones give way beneath it; a line that is gone is left alone.
TEST_F(TNarrowingTest, TheMenuActsOnItsLineWhileLinesComeAndGo) {
  TwoConnections();
  // Lines so short that each gives way to the next one alone.
  const QString filler = u"x"_s;
  // Enough of connection 18's lines to push the first three lines out: the caret's line,
  // connection 17's request, is then the store's first.
  const auto flood = [&] {
    while (FView.Store().Line(0) != u"[INCAME:]GET / HTTP/1.1"_s) Add(filler, 18);
  };
  FView.Select({3, 0}, {3, 0});
  ASSERT_TRUE(ClickInContextMenu(FView, u"&Only This Connection"_s, flood).Enabled);
  ASSERT_TRUE(FView.Narrowing().IsOn());
  EXPECT_EQ(FView.Narrowing().Connection(), 17u);
  FView.Narrowing().ShowAll();

  // Opened on a line that gives way while the menu is open: nothing happens.
  FView.Select({0, 0}, {0, 0});
  EXPECT_TRUE(ClickInContextMenu(FView, u"&Only This Connection"_s, [&] {
                while (FView.Store().Connection(0) == 17) Add(filler, 18);
              }).Enabled);
  EXPECT_FALSE(FView.Narrowing().IsOn());
}

TEST_F(TNarrowingTest, OnlyThisConnectionShowsItsLinesAsTheyComeAndSaysSo) {
  TwoConnections();
  // The menu offers it on a connection's line only.
  FView.Select({0, 0}, {0, 0});
  EXPECT_FALSE(ClickInContextMenu(FView, u"&Only This Connection"_s).Enabled)
      << "a line of the window's own";
  EXPECT_FALSE(FView.Narrowing().IsOn());
  FView.Select({3, 12}, {3, 12});
  const TMenuEntry only = ClickInContextMenu(FView, u"&Only This Connection"_s);
  EXPECT_TRUE(only.Enabled);
  EXPECT_EQ(only.Shortcut, QKeySequence(u"Ctrl+Shift+O"_s));
  ASSERT_TRUE(FView.Narrowing().IsOn());
  Settle();

  const QStringList ofSeventeen{u"Connected."_s, u"[INCAME:]GET / HTTP/1.1"_s,
                                u"[INCAME:]Host: localhost"_s};
  EXPECT_EQ(ShownLines(), Ended(ofSeventeen));
  EXPECT_EQ(FView.Caret(), (TPosition{1, 12})) << "on its line and column";
  EXPECT_TRUE(FView.Finding().IsOpen());
  EXPECT_EQ(Bar()->NarrowingText(), u"Only #17: 3 lines"_s);
  EXPECT_FALSE(Bar()->ShowAllButton()->isHidden());
  EXPECT_FALSE(Bar()->OnlyMatching()->isChecked());

  // New lines of that connection come in, the others' do not; the count follows.
  Add(u"[INCAME:]late"_s, 18);
  Add(u"[INCAME:]"_s, 17);
  Add(u"stop"_s, 0);
  Settle();
  EXPECT_EQ(ShownLines(), Ended(ofSeventeen + QStringList{u"[INCAME:]"_s}));
  EXPECT_EQ(Bar()->NarrowingText(), u"Only #17: 4 lines"_s);
  EXPECT_EQ(FView.Caret(), (TPosition{1, 12})) << "an append leaves the caret";
  EXPECT_EQ(FView.Store().LineCount(), 10) << "the log holds every line";

  // What is selected and copied, and what a screen reader reads, is what is shown.
  FView.SelectAll();
  FView.Copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            (ofSeventeen + QStringList{u"[INCAME:]"_s}).join(u'\n') + u'\n');
  EXPECT_EQ(Reader()->text(0, Reader()->characterCount()), FView.Shown().Text());
  EXPECT_EQ(Reader()->characterCount(), FView.Shown().CharCount());
  // Save As writes the whole log.
  EXPECT_EQ(SavedText(), TShownLines(FView.Store()).Text().replace(u"\r\n"_s, u"\n"_s));

  // The menu brings every line back.
  EXPECT_FALSE(ClickInContextMenu(FView, u"&Only This Connection"_s).Enabled)
      << "already narrowed to it";
  EXPECT_TRUE(ClickInContextMenu(FView, u"Sho&w All Lines"_s).Enabled);
  EXPECT_FALSE(FView.Narrowing().IsOn());
  EXPECT_EQ(FView.Shown().Text(), FView.Store().Text());
  EXPECT_EQ(Bar()->NarrowingText(), QString());
  EXPECT_TRUE(Bar()->ShowAllButton()->isHidden());
  EXPECT_FALSE(ClickInContextMenu(FView, u"Sho&w All Lines"_s).Enabled);
}

// By keyboard: Ctrl+Shift+O narrows to the caret's line's connection, Esc shows all
// again with the caret and the selection on the same lines and columns of the log; a
// second Esc closes the bar.
TEST_F(TNarrowingTest, KeysNarrowAndEscBringsTheCaretBack) {
  TwoConnections();
  FView.SetShowPeers(true);
  const struct {
    const char* name;
    TPosition anchor, caret;  // in the whole log, before
    TPosition narrowedCaret;  // in connection 18's lines
    TPosition anchorAfter, caretAfter;
  } cases[] = {
      {"a caret", {4, 6}, {4, 6}, {1, 6}, {4, 6}, {4, 6}},
      // The anchor's line is not shown: it goes to the next line shown.
      {"a selection from a hidden line", {3, 2}, {4, 8}, {1, 8}, {4, 0}, {4, 8}},
  };
  for (const auto& c : cases) {
    FView.Select(c.anchor, c.caret);
    QTest::keyClick(&FView, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(FView.Narrowing().Connection(), 18u) << c.name;
    EXPECT_TRUE(FView.hasFocus()) << c.name << ": the log keeps the focus";
    EXPECT_EQ(ShownLines(),
              Ended((QStringList{u"#18 127.0.0.1:50600 Connected."_s, u"#18 [INCAME:]hello"_s})))
        << c.name;
    EXPECT_EQ(FView.Caret(), c.narrowedCaret) << c.name;
    // The caret moves among the shown lines only.
    QTest::keyClick(&FView, Qt::Key_Up);
    QTest::keyClick(&FView, Qt::Key_Down);
    EXPECT_EQ(FView.Caret(), c.narrowedCaret) << c.name;
    if (c.anchor != c.caret) FView.Select(TPosition{1, 0}, c.narrowedCaret);

    QTest::keyClick(&FView, Qt::Key_Escape);
    EXPECT_FALSE(FView.Narrowing().IsOn()) << c.name;
    EXPECT_TRUE(FView.Finding().IsOpen()) << c.name << ": the first Esc shows all lines";
    EXPECT_EQ(FView.Anchor(), c.anchorAfter) << c.name;
    EXPECT_EQ(FView.Caret(), c.caretAfter) << c.name;
    QTest::keyClick(&FView, Qt::Key_Escape);
    EXPECT_FALSE(FView.Finding().IsOpen()) << c.name;
  }
  // A line of the window's own has no connection to narrow to.
  FView.Select({6, 0}, {6, 0});
  QTest::keyClick(&FView, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(FView.Narrowing().IsOn());
  EXPECT_FALSE(FView.Finding().IsOpen());
}

// A connection that ends while its lines are shown alone: its last line comes, then
// nothing more of it; the others' lines go on filling the log behind it.
TEST_F(TNarrowingTest, AConnectionEndsWhileNarrowed) {
  TwoConnections();
  FView.Select({4, 0}, {4, 0});
  FView.Narrowing().ToConnection(4);
  Add(u"Disconnected."_s, 18);
  for (int i = 0; i < 50; ++i) Add(u"[INCAME:]more %1"_s.arg(i), 17);
  Settle();
  EXPECT_EQ(ShownLines(),
            Ended((QStringList{u"Connected."_s, u"[INCAME:]hello"_s, u"Disconnected."_s})));
  EXPECT_EQ(Bar()->NarrowingText(), u"Only #18: 3 lines"_s);
  EXPECT_EQ(FView.verticalScrollBar()->maximum(), 0) << "the scroll range is the lines shown";
}

// A flood of other connections' lines rolls the narrowed lines out of the log one by
// one, the caret's among them: the view shows what is left, down to nothing, and takes
// the connection's next line as it comes.
TEST_F(TNarrowingTest, AFloodRollsTheNarrowedLinesOut) {
  TwoConnections();
  FView.Select({3, 5}, {5, 9});  // connection 17's request lines
  FView.Narrowing().ToConnection(3);
  ASSERT_EQ(FView.Shown().LineCount(), 3);
  ASSERT_EQ(FView.Selection(), (std::pair{TPosition{1, 5}, TPosition{2, 9}}));

  const QString flood(200, u'f');
  int rolled = 0;
  while (FView.Shown().LineCount() > 0) {
    Add(flood, static_cast<std::uint64_t>(100 + rolled % 5));
    ++rolled;
    ASSERT_LT(rolled, 1000);
    const TShownLines shown = FView.Shown();
    // Every moment: the shown text agrees with itself and the caret is in it.
    ASSERT_EQ(shown.Text().size(), shown.CharCount());
    ASSERT_LE(FView.Caret(), shown.End());
    if (rolled % 50 == 0) Settle();
  }
  Settle();
  EXPECT_EQ(FView.Caret(), (TPosition{0, 0})) << "its line rolled out";
  EXPECT_EQ(Bar()->NarrowingText(), u"Only #17: no lines"_s);
  EXPECT_EQ(FView.Store().CharCount(), TShownLines(FView.Store()).Text().size());
  EXPECT_GT(FView.Store().CharCount(), TLineStore::Capacity - 210) << "the log stays full";

  Add(u"[INCAME:]after"_s, 17);
  Settle();
  EXPECT_EQ(ShownLines(), Ended(QStringList{u"[INCAME:]after"_s}));
  EXPECT_EQ(Reader()->text(0, Reader()->characterCount()), u"[INCAME:]after\r\n"_s);
  QTest::keyClick(&FView, Qt::Key_Escape);
  EXPECT_EQ(FView.Shown().LineCount(), FView.Store().LineCount());
}

// Only matching: the find bar's toggle (Alt+O) shows the lines that hold its text,
// follows the text as it is typed and the lines as they come, and with an empty text
// shows every line; Esc in the bar shows them all again.
TEST_F(TNarrowingTest, OnlyMatchingLinesFollowsTheTextAndTheLines) {
  TwoConnections();
  FView.Select({4, 3}, {4, 3});
  FView.Finding().Open();
  QLineEdit* field = Bar()->Field();
  // As the window system gives the key, so that the bar's mnemonic takes it.
  QTest::keyClick(FView.windowHandle(), Qt::Key_O, Qt::AltModifier);
  // A mnemonic clicks its button as a mouse would, a moment later.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Bar()->OnlyMatching()->isChecked(); }));
  EXPECT_FALSE(FView.Narrowing().IsOn()) << "an empty text narrows nothing";
  EXPECT_EQ(FView.Shown().LineCount(), 7);
  field->setFocus();

  const struct {
    const char* typed;
    QStringList shown;
    const char* said;
  } steps[] = {
      {"i",
       {u"Server activated."_s, u"[INCAME:]GET / HTTP/1.1"_s, u"[INCAME:]hello"_s,
        u"[INCAME:]Host: localhost"_s},
       "Only matching: 4 lines"},
      {"n",
       {u"[INCAME:]GET / HTTP/1.1"_s, u"[INCAME:]hello"_s, u"[INCAME:]Host: localhost"_s},
       "Only matching: 3 lines"},
      {"c",
       {u"[INCAME:]GET / HTTP/1.1"_s, u"[INCAME:]hello"_s, u"[INCAME:]Host: localhost"_s},
       "Only matching: 3 lines"},
      {"x", {}, "Only matching: no lines"},
  };
  for (const auto& step : steps) {
    QTest::keyClicks(field, QString::fromUtf8(step.typed));
    Settle();
    EXPECT_EQ(ShownLines(), Ended(step.shown)) << "typed " << step.typed;
    EXPECT_EQ(Bar()->NarrowingText(), QString::fromUtf8(step.said)) << "typed " << step.typed;
  }
  field->clear();
  EXPECT_FALSE(FView.Narrowing().IsOn()) << "an empty text";
  QTest::keyClicks(field, u"Host"_s);  // any letter case
  Add(u"[INCAME:]host: other"_s, 18);
  Add(u"[INCAME:]nothing"_s, 17);
  Settle();
  EXPECT_EQ(ShownLines(),
            Ended((QStringList{u"[INCAME:]Host: localhost"_s, u"[INCAME:]host: other"_s})));
  EXPECT_EQ(Bar()->CountText(), u"2 lines match"_s);
  QTest::keyClick(Bar()->MatchCase(), Qt::Key_Space);
  EXPECT_EQ(ShownLines(), Ended(QStringList{u"[INCAME:]Host: localhost"_s}));
  // A text found in the times column too while the column is shown.
  field->setText(u"."_s);
  EXPECT_EQ(FView.Shown().LineCount(), 4) << "the lines with a full stop";
  FView.SetShowTimes(true);
  EXPECT_EQ(FView.Shown().LineCount(), FView.Store().LineCount());
  FView.SetShowTimes(false);

  // Esc shows every line again, the caret on the line it was on.
  field->setText(u"other"_s);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(FView.Narrowing().IsOn());
  EXPECT_FALSE(Bar()->OnlyMatching()->isChecked());
  EXPECT_TRUE(FView.Finding().IsOpen());
  EXPECT_EQ(FView.Shown().LineCount(), 9);
  EXPECT_EQ(FView.Line(FView.Caret().Line), u"[INCAME:]host: other"_s);
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(FView.Finding().IsOpen());
}

// The bar's own controls: Show All Lines is pressed by Tab and Space, and closing the
// bar, which shows what the log is narrowed to, shows every line.
TEST_F(TNarrowingTest, TheBarShowsAllByItsButtonAndWhenClosed) {
  TwoConnections();
  FView.Narrowing().ToConnection(1);
  Bar()->Field()->setFocus();
  QWidget* focus = Bar()->Field();
  for (int step = 0; step < 8 && focus != Bar()->ShowAllButton(); ++step) {
    QTest::keyClick(focus, Qt::Key_Tab);
    focus = QApplication::focusWidget();
  }
  ASSERT_EQ(focus, Bar()->ShowAllButton());
  QTest::keyClick(focus, Qt::Key_Space);
  EXPECT_FALSE(FView.Narrowing().IsOn());

  FView.Narrowing().ToConnection(2);
  ASSERT_TRUE(FView.Narrowing().IsOn());
  QTest::mouseClick(Bar()->CloseButton(), Qt::LeftButton);
  EXPECT_FALSE(FView.Narrowing().IsOn());
  EXPECT_FALSE(FView.Finding().IsOpen());
  EXPECT_EQ(FView.Shown().Text(), FView.Store().Text());
}

}  // namespace
}  // namespace vornapax::log
