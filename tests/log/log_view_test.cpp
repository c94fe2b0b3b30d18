#include "log/log_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "context_menu.h"
#include "log/find_bar.h"
#include "log/show_bytes.h"
#include "log_view_fixture.h"
#include "support/qt_print.h"

namespace vornapax::log {
namespace {

using namespace std::string_view_literals;
using namespace Qt::Literals::StringLiterals;

TEST_F(TLogViewTest, EmptyAppendsAddLinesAndTheCaretRestsAfterTheLastLineEnd) {
  EXPECT_EQ(FView.CaretPosition(), 0);
  FView.Append(QString());
  FView.Append(u"a b"_s);
  FView.Append(QString());
  EXPECT_EQ(FView.LineCount(), 3);
  EXPECT_EQ(FView.Store().Text(), u"\r\na b\r\n\r\n"_s);
  EXPECT_EQ(FView.CaretPosition(), 9);
}

TEST_F(TLogViewTest, AppendMovesCaretToEndAndDropsTheSelection) {
  FView.Append(u"first line"_s);
  FView.Append(u"second line"_s);
  Settle();
  QTest::mousePress(FView.viewport(), Qt::LeftButton, {}, PointAt(0, 2));
  QTest::mouseMove(FView.viewport(), PointAt(1, 3));
  ASSERT_EQ(FView.SelectedText(), u"rst line\r\nsec"_s);
  EXPECT_EQ(FView.CaretPosition(), 12 + 3);

  FView.Append(u"third"_s);
  EXPECT_EQ(FView.SelectedText(), QString());
  EXPECT_EQ(FView.CaretPosition(), FView.Store().CharCount());
  // The drag in progress ended with the selection: moving on selects nothing.
  QTest::mouseMove(FView.viewport(), PointAt(0, 1));
  EXPECT_EQ(FView.SelectedText(), QString());
  QTest::mouseRelease(FView.viewport(), Qt::LeftButton, {}, PointAt(0, 1));

  FView.SelectAll();
  ASSERT_EQ(FView.SelectedText(), FView.Store().Text());
  FView.Append(u"fourth"_s);
  EXPECT_EQ(FView.SelectedText(), QString());
  EXPECT_EQ(FView.CaretPosition(), FView.Store().CharCount());
}

// Not following new lines, the view holds still for whoever reads or copies: appends
// change neither the selection nor the caret nor the lines in view, a drag goes on, and
// as the oldest lines give way, all of it moves up with its lines. A notice says so.
TEST_F(TLogViewTest, NotFollowingNewLinesAppendsLeaveTheSelectionADragAndTheViewAlone) {
  const auto line = [](int i) { return QString::number(i).rightJustified(10, u'0'); };
  int next = 0;
  // A full log: from here on each append gives way to one line.
  while (FView.Store().CharCount() + 12 <= TLineStore::Capacity) FView.Append(line(next++));
  Settle();
  auto* notice = FView.findChild<QLabel*>(u"NotFollowingNotice"_s);
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(FView.FollowNewLines());
  EXPECT_FALSE(notice->isVisible());

  FView.setFocus();
  QTest::keyClick(&FView, Qt::Key_ScrollLock);
  EXPECT_FALSE(FView.FollowNewLines());
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), u"Not following new lines (Scroll Lock)"_s);
  QAccessibleInterface* told = QAccessible::queryAccessibleInterface(notice);
  ASSERT_NE(told, nullptr);
  EXPECT_EQ(told->text(QAccessible::Name), notice->text());
  EXPECT_TRUE(FView.viewport()->geometry().contains(notice->geometry()));

  FView.verticalScrollBar()->setValue(100);
  QTest::mousePress(FView.viewport(), Qt::LeftButton, {}, PointAt(101, 2));
  QTest::mouseMove(FView.viewport(), PointAt(103, 4));
  const QString selected = FView.SelectedText();
  ASSERT_EQ(selected, line(FView.Line(101).toInt()).mid(2) + u"\r\n"_s + FView.Line(102) +
                          u"\r\n"_s + FView.Line(103).left(4));
  const std::uint64_t first = FView.Store().FirstNumber();
  for (int i = 0; i < 3; ++i) FView.Append(line(next++));
  Settle();
  ASSERT_EQ(FView.Store().FirstNumber(), first + 3);
  EXPECT_EQ(FView.SelectedText(), selected);
  EXPECT_EQ(FView.Caret(), (TLogView::TPosition{100, 4}));
  EXPECT_EQ(FView.Anchor(), (TLogView::TPosition{98, 2}));
  EXPECT_EQ(FView.verticalScrollBar()->value(), 97) << "the same lines in view";
  // The drag goes on from where it began.
  QTest::mouseMove(FView.viewport(), PointAt(99, 1));
  EXPECT_EQ(FView.Anchor(), (TLogView::TPosition{98, 2}));
  EXPECT_EQ(FView.Caret(), (TLogView::TPosition{99, 1}));
  QTest::mouseRelease(FView.viewport(), Qt::LeftButton, {}, PointAt(99, 1));

  // Everything selected stays selected, but for the lines that give way.
  FView.SelectAll();
  const QString all = FView.SelectedText();
  for (int i = 0; i < 2; ++i) FView.Append(line(next++));
  Settle();
  EXPECT_EQ(FView.SelectedText(), all.mid(2 * 12));
  FView.Copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QString(all.mid(2 * 12)).replace(u"\r\n"_s, u"\n"_s));

  // Following again, from the menu, goes to the newest line; the next append takes the
  // selection as it always did.
  const TMenuEntry entry = ClickInContextMenu(FView, u"Follow &New Lines"_s);
  EXPECT_TRUE(entry.Enabled);
  EXPECT_FALSE(entry.Checked);
  EXPECT_EQ(entry.Shortcut, QKeySequence(Qt::Key_ScrollLock));
  EXPECT_TRUE(FView.FollowNewLines());
  EXPECT_FALSE(notice->isVisible());
  EXPECT_EQ(FView.verticalScrollBar()->value(), FView.verticalScrollBar()->maximum());
  FView.Append(line(next++));
  EXPECT_EQ(FView.SelectedText(), QString());
  EXPECT_EQ(FView.CaretPosition(), FView.Store().CharCount());
  EXPECT_TRUE(ClickInContextMenu(FView, u"Follow &New Lines"_s).Checked);
  EXPECT_FALSE(FView.FollowNewLines()) << "the click turned it off again";
}

TEST_F(TLogViewTest, CtrlAThenCtrlCCopiesEverythingWithLfLineEnds) {
  FView.Append(u"one"_s);
  FView.Append(QString());
  FView.Append(u"three \u2400"_s);
  QGuiApplication::clipboard()->setText(u"old"_s);
  FView.setFocus();
  QTest::keyClick(&FView, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&FView, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), u"one\n\nthree \u2400\n"_s);
  EXPECT_EQ(FView.SelectedText(), FView.Store().Text());
}

TEST_F(TLogViewTest, MouseSelectsExactlyTheCharactersDraggedOver) {
  const struct {
    const char* name;
    int fromLine, fromColumn, toLine, toColumn;
    QString selected;
  } cases[] = {
      {"one word", 1, 6, 1, 10, u"beta"_s},
      {"dragged leftwards", 1, 10, 1, 6, u"beta"_s},
      {"to the line's end", 0, 4, 0, 8, u"zero"_s},
      {"over a line end", 0, 5, 1, 5, u"ero\r\nalpha"_s},
      {"from the first column", 2, 0, 2, 1, u"\u2400"_s},
  };
  const auto run = [&](const char* fontName) {
    for (const auto& c : cases) {
      QTest::mousePress(FView.viewport(), Qt::LeftButton, {}, PointAt(c.fromLine, c.fromColumn));
      QTest::mouseMove(FView.viewport(), PointAt(c.toLine, c.toColumn));
      QTest::mouseRelease(FView.viewport(), Qt::LeftButton, {}, PointAt(c.toLine, c.toColumn));
      EXPECT_EQ(FView.SelectedText(), c.selected) << "case: " << c.name << ", " << fontName;
    }
  };
  FView.Append(u"the zero"_s);
  FView.Append(u"alpha beta gamma"_s);
  FView.Append(ShowBytes("\0tail"sv));
  Settle();
  run("system fixed font");

  // The metrics follow the font: rows and columns are found again at the new size.
  QFont large = FView.font();
  large.setPointSizeF(large.pointSizeF() * 2.5);
  FView.setFont(large);
  Settle();
  run("enlarged font");
}

TEST_F(TLogViewTest, ShiftClickExtendsAndDoubleClickSelectsAWord) {
  FView.Append(u"alpha beta_2 gamma"_s);
  Settle();
  QTest::mouseClick(FView.viewport(), Qt::LeftButton, {}, PointAt(0, 6));
  QTest::mouseClick(FView.viewport(), Qt::LeftButton, Qt::ShiftModifier, PointAt(0, 18));
  EXPECT_EQ(FView.SelectedText(), u"beta_2 gamma"_s);
  QTest::mouseClick(FView.viewport(), Qt::LeftButton, Qt::ShiftModifier, PointAt(0, 2));
  EXPECT_EQ(FView.SelectedText(), u"pha "_s);

  QTest::mouseDClick(FView.viewport(), Qt::LeftButton, {}, PointAt(0, 9));
  EXPECT_EQ(FView.SelectedText(), u"beta_2"_s);
}

TEST_F(TLogViewTest, ShiftArrowsExtendTheSelectionFromTheCaret) {
  FView.Append(u"abc"_s);
  FView.Append(u"defgh"_s);
  FView.setFocus();
  QTest::keyClick(&FView, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(&FView, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(&FView, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(FView.SelectedText(), u"ab"_s);
  QTest::keyClick(&FView, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(FView.SelectedText(), u"abc\r\nde"_s);
  EXPECT_EQ(FView.CaretPosition(), 7);
  QTest::keyClick(&FView, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(FView.SelectedText(), u"abc\r\ndefgh"_s);
  QTest::keyClick(&FView, Qt::Key_Left);
  EXPECT_EQ(FView.SelectedText(), QString());
  EXPECT_EQ(FView.CaretPosition(), 9);
}

TEST_F(TLogViewTest, ScrollBarsShowOnlyWhenTheTextNeedsThem) {
  const struct {
    const char* name;
    int lines;
    QString line;
    bool horizontal;
    bool vertical;
  } cases[] = {
      {"short text", 3, u"short"_s, false, false},
      {"one long line", 1, QString(400, u'w'), true, false},
      {"long line of control pictures", 1, ShowBytes(std::string(300, '\0')), true, false},
      // Wider than the font's letters: drawn from a fallback font at double width.
      {"long line of ideographs", 1, QString(200, QChar(0x6F22)), true, false},
      {"many lines", 200, u"line"_s, false, true},
      {"many long lines", 200, QString(400, u'w'), true, true},
  };
  for (const auto& c : cases) {
    TLogView view;
    view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view.resize(535, 428);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view)) << "case: " << c.name;
    for (int i = 0; i < c.lines; ++i) view.Append(c.line);
    Settle();

    QScrollBar* horizontal = view.horizontalScrollBar();
    QScrollBar* vertical = view.verticalScrollBar();
    EXPECT_EQ(horizontal->isVisible(), c.horizontal) << "case: " << c.name;
    EXPECT_EQ(vertical->isVisible(), c.vertical) << "case: " << c.name;
    if (c.horizontal) {
      // Scrolled fully right, the end of the line is in view, and not far from the edge.
      const int lineEnd =
          view.CharacterRect({0, static_cast<int>(c.line.size())}).left() + horizontal->value();
      const int viewEnd = horizontal->maximum() + view.viewport()->width();
      EXPECT_GE(viewEnd, lineEnd) << "case: " << c.name;
      EXPECT_LT(viewEnd, lineEnd + 20) << "case: " << c.name;
    }
    if (c.vertical) {
      // The newest line and the caret row after it are in view.
      const int rows = view.viewport()->height() / QFontMetrics(view.font()).lineSpacing();
      EXPECT_EQ(vertical->value(), vertical->maximum()) << "case: " << c.name;
      EXPECT_EQ(vertical->value() + rows, view.LineCount() + 1) << "case: " << c.name;
    }
  }
}

// Every character below 256 (the controls as their pictures) takes one column in the
// fixed-width font, or two where no font has its glyph and a box shows it: none is hidden
// (U+00AD) and none ends the line's measure (U+009C). The log itself shows those two by
// stand-ins; the view must still cope with them.
TEST_F(TLogViewTest, EveryCharacterBelow256OfALongLineTakesOneColumnOrABox) {
  QString line;
  for (int repeat = 0; repeat < 40; ++repeat) {
    for (int value = 0; value < 256; ++value) {
      if (value < 32) {
        line += QChar(static_cast<char16_t>(0x2400 + value));
      } else {
        line += QChar(static_cast<char16_t>(value == 127 ? 0x2421 : value));
      }
    }
  }
  const int length = 40 * 256;
  ASSERT_EQ(line.size(), length);
  FView.Append(line);
  Settle();

  const qreal column = QFontMetricsF(FView.font()).horizontalAdvance(u'x');
  const TLogGeometry geometry(FView.font());
  // The left edge of each column, counted in cells.
  std::vector<int> cells(static_cast<std::size_t>(length) + 1, 0);
  for (int at = 0; at < length; ++at) {
    cells[static_cast<std::size_t>(at) + 1] =
        cells[static_cast<std::size_t>(at)] + (geometry.IsBox(line[at].unicode()) ? 2 : 1);
  }
  EXPECT_GT(cells.back(), length) << "the control pictures show as boxes";
  QScrollBar* horizontal = FView.horizontalScrollBar();
  ASSERT_TRUE(horizontal->isVisible());
  EXPECT_GE(horizontal->maximum() + FView.viewport()->width(), std::ceil(cells.back() * column));

  // Deep into the line, with bytes 0x98.. at the left edge of the view.
  const int left = 20 * 256 + 0x98;
  horizontal->setValue(static_cast<int>(std::lround(cells[left] * column)));
  Settle();

  // The part of the line in view is drawn across the whole width.
  const QImage shot = FView.viewport()->grab().toImage();
  const QColor base = FView.palette().color(QPalette::Base);
  const auto inked = [&](int x0, int x1) {
    for (int y = 0; y < QFontMetrics(FView.font()).lineSpacing(); ++y) {
      for (int x = x0; x < x1; ++x) {
        if (shot.pixelColor(x, y) != base) return true;
      }
    }
    return false;
  };
  const int width = shot.width();
  EXPECT_TRUE(inked(0, width / 4));
  EXPECT_TRUE(inked(3 * width / 4, width));

  // A quarter column into a column is nearest to its left edge, whatever the margin.
  const auto pointAt = [&](int at) {
    const auto x =
        static_cast<int>(std::lround((cells[static_cast<std::size_t>(at)] + 0.25) * column)) -
        horizontal->value();
    return QPoint(x, QFontMetrics(FView.font()).lineSpacing() / 2);
  };
  const int from = left + 2;
  const int to = left + 0x20;  // over 0x9C and 0xAD
  QTest::mousePress(FView.viewport(), Qt::LeftButton, {}, pointAt(from));
  QTest::mouseMove(FView.viewport(), pointAt(to));
  QTest::mouseRelease(FView.viewport(), Qt::LeftButton, {}, pointAt(to));
  EXPECT_EQ(FView.SelectedText(), line.mid(from, to - from));
}

// A line is drawn in the order its characters came: the numbers between two Hebrew words
// are not turned around. In each character's rectangle (the one that mouse selection and
// the accessible text use) the glyph drawn is that character's.
TEST_F(TLogViewTest, DrawsEachLineInTheOrderItsCharactersCame) {
  const QString line = u"amount \u05D0 100 200 300 \u05D1 end"_s;
  FView.Append(line);
  Settle();
  const QImage shot = FView.viewport()->grab().toImage();
  const QPalette palette = FView.palette();

  // How far a rectangle of the view is from one character drawn alone in its place.
  const auto distance = [&](const QRect& rect, QChar c) {
    QImage alone(rect.size(), shot.format());
    alone.fill(palette.color(QPalette::Base));
    QPainter painter(&alone);
    painter.setFont(FView.font());
    painter.setPen(palette.color(QPalette::Text));
    painter.drawText(QPointF(0, QFontMetrics(FView.font()).ascent()), QString(c));
    painter.end();
    long sum = 0;
    for (int y = 0; y < rect.height(); ++y) {
      for (int x = 0; x < rect.width(); ++x) {
        sum += std::abs(qGray(shot.pixel(rect.x() + x, rect.y() + y)) - qGray(alone.pixel(x, y)));
      }
    }
    return sum;
  };
  const QString digits = u"123"_s;
  int previousX = -1;
  for (int column = 0; column < line.size(); ++column) {
    const QRect rect = FView.CharacterRect({0, column});
    EXPECT_GT(rect.x(), previousX) << "column " << column;
    previousX = rect.x();
    if (!digits.contains(line[column]) || line[column + 1] != u'0') continue;
    // The first digit of each number: which of 1, 2, 3 is drawn there.
    QChar best;
    long bestDistance = 0;
    for (const QChar digit : digits) {
      const long d = distance(rect, digit);
      if (best.isNull() || d < bestDistance) {
        best = digit;
        bestDistance = d;
      }
    }
    EXPECT_EQ(QString(best), QString(line[column])) << "column " << column;
  }
}

TEST_F(TLogViewTest, ControlBytesStayInsideOneLine) {
  FView.Append(ShowBytes("a\0b\rc\nd"sv));
  EXPECT_EQ(FView.LineCount(), 1);
  EXPECT_EQ(FView.Store().Text(), u"a\u2400b\u240Dc\u240Ad\r\n"_s);
}

// Clear empties the view and its store at once, with a selection, the find bar's count
// and a wide line's scroll range; the lines after it show as in a fresh log.
TEST_F(TLogViewTest, ClearEmptiesTheViewAtOnce) {
  FView.Append(QString(2000, u'w'));
  for (int i = 0; i < 80; ++i) FView.Append(u"line "_s + QString::number(i));
  FView.Finding().Open();
  QTest::keyClicks(FView.Finding().Bar()->Field(), u"line"_s);
  Settle();
  FView.Select({3, 1}, {5, 2});

  FView.Clear();
  EXPECT_EQ(FView.LineCount(), 0);
  EXPECT_EQ(FView.Shown().CharCount(), 0);
  EXPECT_EQ(FView.SelectedText(), QString());
  EXPECT_EQ(FView.Caret(), (TLineStore::TPosition{0, 0}));
  EXPECT_EQ(FView.Finding().Bar()->CountText(), u"No line matches"_s);
  EXPECT_EQ(FView.verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(FView.horizontalScrollBar()->maximum(), 0);

  FView.Append(u"a line after"_s);
  Settle();
  EXPECT_EQ(FView.Store().Text(), u"a line after\r\n"_s);
  EXPECT_EQ(FView.Finding().Bar()->CountText(), u"1 line matches"_s);
}

TEST(TLogViewFocus, TakesFocusByTabAndClickButIgnoresTyping) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* before = new QLineEdit(&window);
  auto* view = new TLogView(&window);
  auto* after = new QLineEdit(&window);
  layout->addWidget(before);
  layout->addWidget(view);
  layout->addWidget(after);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  view->Append(u"kept"_s);

  before->setFocus();
  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(view->hasFocus());
  QTest::keyClicks(view, u"typed"_s);
  QTest::keyClick(view, Qt::Key_Backspace);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(view->Store().Text(), u"kept\r\n"_s);
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_TRUE(after->hasFocus());

  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(view->hasFocus());
}

}  // namespace
}  // namespace vornapax::log
