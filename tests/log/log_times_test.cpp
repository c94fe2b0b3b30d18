// The times column on a real view: what it shows is what is drawn, selected, copied,
// saved and read by assistive technology, and turning it on and off keeps the selection.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <ostream>

#include "context_menu.h"
#include "log_view_fixture.h"
#include "support/qt_print.h"

namespace vornapax::log {
namespace {

using namespace Qt::Literals::StringLiterals;

class TTimesTest : public TLogViewTest {
 protected:
  void SetUp() override {
    TLogViewTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FView));
    FView.setFocus();
  }
  // A line's time as Qt tells the local time, and a blank.
  QString TimeOf(int line) const {
    return QDateTime::fromMSecsSinceEpoch(FView.Store().Time(line)).toString(u"HH:mm:ss.zzz "_s);
  }
  // Pixels of ink (not the background) in the columns from..to of a line.
  int InkIn(int line, int from, int to) {
    const QImage shot = FView.viewport()->grab().toImage();
    const QColor base = FView.palette().color(QPalette::Base);
    const QRect band = FView.CharacterRect({line, 0});
    const int column = QFontMetrics(FView.font()).horizontalAdvance(u'x');
    int ink = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
      for (int x = band.left() + from * column; x < band.left() + to * column; ++x) {
        if (shot.pixelColor(x, y) != base) ++ink;
      }
    }
    return ink;
  }
};

TEST_F(TTimesTest, TheColumnIsShownSelectedCopiedSavedAndRead) {
  FView.Append(u"alpha"_s);
  FView.Append(u"beta"_s);
  Settle();
  FView.Select({0, 1}, {0, 4});
  ASSERT_EQ(FView.SelectedText(), u"lph"_s);
  EXPECT_EQ(InkIn(0, 6, 12), 0) << "nothing drawn after alpha";

  const TMenuEntry on = ClickInContextMenu(FView, u"Show &Times"_s);
  EXPECT_TRUE(on.Enabled);
  EXPECT_FALSE(on.Checked) << "off at start";
  ASSERT_TRUE(FView.ShowTimes());
  Settle();

  const QString text = TimeOf(0) + u"alpha\r\n"_s + TimeOf(1) + u"beta\r\n"_s;
  EXPECT_EQ(FView.Shown().Line(0), TimeOf(0) + u"alpha"_s);
  EXPECT_EQ(FView.Line(0), u"alpha"_s) << "the log's own line is unchanged";
  EXPECT_EQ(FView.SelectedText(), u"lph"_s) << "the selection stays on its characters";
  EXPECT_GT(InkIn(0, 0, 12), 0) << "the time is drawn";

  // Copied and saved with the times.
  FView.SelectAll();
  FView.Copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            TimeOf(0) + u"alpha\n"_s + TimeOf(1) + u"beta\n"_s);
  EXPECT_EQ(SavedText(), TimeOf(0) + u"alpha\n"_s + TimeOf(1) + u"beta\n"_s);

  // Read with the times, in offsets of the text shown.
  QAccessibleTextInterface* read = QAccessible::queryAccessibleInterface(&FView)->textInterface();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->characterCount(), text.size());
  EXPECT_EQ(read->text(0, read->characterCount()), text);
  int start = -1;
  int end = -1;
  EXPECT_EQ(read->textAtOffset(22, QAccessible::LineBoundary, &start, &end),
            TimeOf(1) + u"beta\r\n"_s);
  EXPECT_EQ(start, 20);
  read->setSelection(0, 14, 17);
  EXPECT_EQ(FView.SelectedText(), u"lph"_s);

  // Off again: the text is the log's own.
  const TMenuEntry off = ClickInContextMenu(FView, u"Show &Times"_s);
  EXPECT_TRUE(off.Checked);
  EXPECT_FALSE(FView.ShowTimes());
  EXPECT_EQ(FView.SelectedText(), u"lph"_s);
  EXPECT_EQ(read->text(0, read->characterCount()), u"alpha\r\nbeta\r\n"_s);
  Settle();
  EXPECT_EQ(InkIn(0, 6, 12), 0);
}

TEST_F(TTimesTest, EveryLineKeepsTheTimeItWasAdded) {
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  FView.Append(u"one"_s);
  QTest::qWait(20);
  const qint64 between = QDateTime::currentMSecsSinceEpoch();
  FView.Append(u"two"_s);
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  EXPECT_GE(FView.Store().Time(0), before);
  EXPECT_LE(FView.Store().Time(0), between);
  EXPECT_GE(FView.Store().Time(1), between);
  EXPECT_LE(FView.Store().Time(1), after);
}

}  // namespace
}  // namespace vornapax::log
