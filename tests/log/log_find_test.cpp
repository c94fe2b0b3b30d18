// The log's find bar on a real view: its keys, the wrap at the ends with its note, the
// count of matching lines, letter case, the highlight of every match in view, a log that
// goes on while the bar is open, the menu entry and what assistive technology finds.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <ostream>
#include <string>

#include "context_menu.h"
#include "log/find_bar.h"
#include "log_view_fixture.h"
#include "support/qt_print.h"

namespace vornapax::log {

static void PrintTo(const TLineStore::TPosition& at, std::ostream* out) {
  *out << '{' << at.Line << ", " << at.Column << '}';
}

namespace {

using namespace Qt::Literals::StringLiterals;
using TPosition = TLineStore::TPosition;

// The shown view, active, so that its window's keys reach it.
class TFindTest : public TLogViewTest {
 protected:
  void SetUp() override {
    TLogViewTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FView));
    FView.setFocus();
  }

  QLineEdit* Field() const { return FView.Finding().Bar()->Field(); }
  TPosition SelectionStart() const { return std::min(FView.Anchor(), FView.Caret()); }
  TPosition SelectionEnd() const { return std::max(FView.Anchor(), FView.Caret()); }
};

TEST_F(TFindTest, KeysWalkTheMatchesBothWaysAndWrapWithANote) {
  FView.Append(u"GET /one HTTP/1.0"_s);  // 0
  FView.Append(u"Host: localhost"_s);    // 1
  FView.Append(u"get and GET again"_s);  // 2
  FView.Append(u"nothing"_s);            // 3
  Settle();
  FView.Select({1, 0}, {1, 0});  // the caret on the second line

  QTest::keyClick(&FView, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(FView.Finding().IsOpen());
  EXPECT_TRUE(Field()->hasFocus());
  QTest::keyClicks(Field(), u"get"_s);
  // Typing finds the next match from the caret.
  EXPECT_EQ(SelectionStart(), (TPosition{2, 0}));
  EXPECT_EQ(FView.SelectedText(), u"get"_s);
  EXPECT_EQ(FView.Finding().Bar()->CountText(), u"2 lines match"_s);
  EXPECT_EQ(FView.Finding().Bar()->NoteText(), QString());

  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    TPosition at;
    QString note;
  } steps[] = {
      {"Enter", Qt::Key_Return, {}, {2, 8}, {}},
      {"F3 past the last wraps", Qt::Key_F3, {}, {0, 0}, u"Wrapped to the top"_s},
      {"F3", Qt::Key_F3, {}, {2, 0}, {}},
      {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, {0, 0}, {}},
      {"Shift+F3 before the first wraps",
       Qt::Key_F3,
       Qt::ShiftModifier,
       {2, 8},
       u"Wrapped to the bottom"_s},
      {"the keypad's Enter", Qt::Key_Enter, Qt::KeypadModifier, {0, 0}, u"Wrapped to the top"_s},
  };
  for (const auto& step : steps) {
    QTest::keyClick(Field(), step.key, step.modifiers);
    EXPECT_EQ(SelectionStart(), step.at) << step.name;
    EXPECT_EQ(SelectionEnd(), (TPosition{step.at.Line, step.at.Column + 3})) << step.name;
    EXPECT_EQ(FView.Finding().Bar()->NoteText(), step.note) << step.name;
    EXPECT_TRUE(Field()->hasFocus()) << step.name;
  }
  // F3 works from the log as well, and from the buttons.
  FView.setFocus();
  QTest::keyClick(&FView, Qt::Key_F3);
  EXPECT_EQ(SelectionStart(), (TPosition{2, 0}));
  QTest::mouseClick(FView.Finding().Bar()->PreviousButton(), Qt::LeftButton);
  EXPECT_EQ(SelectionStart(), (TPosition{0, 0}));
  QTest::mouseClick(FView.Finding().Bar()->NextButton(), Qt::LeftButton);
  EXPECT_EQ(SelectionStart(), (TPosition{2, 0}));

  // Esc closes the bar and the log has the focus again, the match still selected; Esc
  // in the log closes it too.
  QTest::keyClick(Field(), Qt::Key_Escape);
  EXPECT_FALSE(FView.Finding().IsOpen());
  EXPECT_TRUE(FView.hasFocus());
  EXPECT_EQ(FView.SelectedText(), u"get"_s);
  QTest::keyClick(&FView, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(FView.Finding().IsOpen());
  FView.setFocus();
  QTest::keyClick(&FView, Qt::Key_Escape);
  EXPECT_FALSE(FView.Finding().IsOpen());
}

TEST_F(TFindTest, LetterCaseCountsOnlyWithTheToggleAndAMissSaysSo) {
  FView.Append(u"GET /one"_s);
  FView.Append(u"get two"_s);
  FView.Append(u"Get three"_s);
  FView.Select({0, 0}, {0, 0});
  FView.Finding().Open();
  QTest::keyClicks(Field(), u"get"_s);
  EXPECT_EQ(FView.Finding().Bar()->CountText(), u"3 lines match"_s);
  EXPECT_EQ(FView.SelectedText(), u"GET"_s);
  FView.Finding().Bar()->MatchCase()->click();
  EXPECT_EQ(FView.Finding().Bar()->CountText(), u"1 line matches"_s);
  EXPECT_EQ(SelectionStart(), (TPosition{1, 0})) << "the next match in this letter case";
  QTest::keyClicks(Field(), u"x"_s);
  EXPECT_EQ(FView.Finding().Bar()->CountText(), u"No line matches"_s);
  EXPECT_EQ(FView.Finding().Bar()->NoteText(), u"Not found"_s);
  EXPECT_EQ(FView.SelectedText(), QString());
  Field()->clear();
  EXPECT_EQ(FView.Finding().Bar()->CountText(), QString());
  EXPECT_EQ(FView.Finding().Bar()->NoteText(), QString());
}

// Every match in view is marked, the selected one in the selection's colour, and
// nothing else is.
TEST_F(TFindTest, EveryMatchInViewIsHighlighted) {
  for (int i = 0; i < 60; ++i) {
    FView.Append(i % 3 == 0 ? u"xx needle yy needle"_s : u"haystack only"_s);
  }
  Settle();
  FView.Select({0, 0}, {0, 0});
  FView.Finding().Open();
  QTest::keyClicks(Field(), u"needle"_s);
  Settle();
  const QImage shot = FView.viewport()->grab().toImage();
  const QColor base = FView.palette().color(QPalette::Base);
  const QColor selection = FView.palette().color(QPalette::Highlight);
  // The mark's colour, from the top left pixel of the second match of the first line.
  const QRect sample = FView.CharacterRect({0, 13});
  const QColor mark = shot.pixelColor(sample.left() + 1, sample.top());
  ASSERT_NE(mark, base);
  ASSERT_NE(mark, selection);
  const auto marked = [&](const QRect& band) {
    int count = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
      for (int x = band.left(); x <= band.right(); ++x) {
        if (shot.pixelColor(x, y) == mark) ++count;
      }
    }
    return count;
  };
  const int rows = FView.viewport()->height() / QFontMetrics(FView.font()).lineSpacing();
  const int first = FView.verticalScrollBar()->value();
  int checked = 0;
  for (int line = first; line < first + rows && line < FView.LineCount(); ++line) {
    const QRect start = FView.CharacterRect({line, 0});
    if (line % 3 == 0) {
      for (const int column : {3, 13}) {
        const QRect band =
            FView.CharacterRect({line, column}).united(FView.CharacterRect({line, column + 5}));
        if (line == 0 && column == 3) continue;  // the selected match
        EXPECT_GT(marked(band), band.width() * band.height() / 2)
            << "line " << line << " column " << column;
        ++checked;
      }
      const QRect between = FView.CharacterRect({line, 10}).united(FView.CharacterRect({line, 11}));
      EXPECT_EQ(marked(between), 0) << "line " << line;
    } else {
      EXPECT_EQ(marked(start.united(FView.CharacterRect({line, 12}))), 0) << "line " << line;
    }
  }
  EXPECT_GT(checked, 10);
  const QRect current = FView.CharacterRect(SelectionStart());
  EXPECT_EQ(shot.pixelColor(current.left() + 1, current.top()), selection) << "the selected match";
  // Closed, the bar marks nothing.
  FView.Finding().Close();
  Settle();
  const QImage closed = FView.viewport()->grab().toImage();
  const QRect band = FView.CharacterRect({first + (3 - first % 3) % 3 + 3, 13});
  EXPECT_EQ(closed.pixelColor(band.left() + 1, band.top()), base);
}

TEST_F(TFindTest, ALogThatGoesOnKeepsTheMatchInViewWhileTheBarIsOpen) {
  // Lines of 500 characters: the store holds 130 of them, so appends roll lines out.
  const auto line = [](int i) { return QString::number(i).leftJustified(500, u'.'); };
  for (int i = 0; i < 120; ++i) FView.Append(i == 40 ? u"the one match"_s : line(i));
  Settle();
  FView.Finding().Open();
  QTest::keyClicks(Field(), u"one match"_s);
  Settle();
  ASSERT_EQ(FView.SelectedText(), u"one match"_s);
  const int matchLine = SelectionStart().Line;
  QScrollBar* vertical = FView.verticalScrollBar();
  const int topOffset = vertical->value() - matchLine;
  ASSERT_LT(vertical->value(), vertical->maximum()) << "the match is not at the end";

  for (int i = 120; i < 150; ++i) FView.Append(line(i));
  Settle();
  ASSERT_LT(FView.Store().FirstNumber(), 40u) << "the match is still held";
  ASSERT_GT(FView.Store().FirstNumber(), 0u) << "lines rolled out";
  EXPECT_EQ(FView.SelectedText(), u"one match"_s);
  EXPECT_EQ(vertical->value() - SelectionStart().Line, topOffset) << "the view stays on the match";
  EXPECT_EQ(FView.Line(SelectionStart().Line), u"the one match"_s);
  EXPECT_EQ(FView.Finding().Bar()->CountText(), u"1 line matches"_s);

  // Closed, the log follows the newest line again.
  FView.Finding().Close();
  FView.Append(line(150));
  Settle();
  EXPECT_EQ(vertical->value(), vertical->maximum());
  EXPECT_EQ(FView.CaretPosition(), FView.Shown().CharCount());
}

TEST_F(TFindTest, TheBarTakesItsRoomFromTheTextAreaOnlyWhileOpen) {
  const QRect view = FView.geometry();
  const QRect area = FView.viewport()->geometry();
  ClickInContextMenu(FView, u"&Find..."_s);
  ASSERT_TRUE(FView.Finding().IsOpen());
  EXPECT_EQ(FView.window()->focusWidget(), Field()) << "the field takes the focus";
  EXPECT_EQ(FView.geometry(), view);
  const QRect bar = FView.Finding().Bar()->geometry();
  EXPECT_EQ(FView.viewport()->height(), area.height() - bar.height());
  EXPECT_TRUE(FView.rect().contains(bar)) << "inside the log";
  EXPECT_EQ(bar.top(), FView.viewport()->geometry().bottom() + 1);
  FView.Finding().Close();
  EXPECT_EQ(FView.viewport()->geometry(), area);
  EXPECT_EQ(FView.geometry(), view);
}

// At the narrowest width that holds the bar, a narrower one, the designed width and a
// wide one, with both texts shown and a line wider than the view: nothing in the bar
// overlaps, no text is squeezed, the count and the note stand apart, the field keeps its
// width as the texts come, and the log's horizontal scroll bar stays with the text, above
// the bar. The suite runs this at a scale factor of 2 as well.
TEST_F(TFindTest, TheBarLaysOutAtEveryWidth) {
  EXPECT_EQ(FView.devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR", u"1"_s).toDouble());
  FView.Append(u"match "_s + QString(400, u'x'));
  for (int i = 1; i < 40; ++i) FView.Append(u"match "_s + QString::number(i));
  TFindBar* const bar = FView.Finding().Bar();
  FView.Finding().Open();
  const int fits = bar->minimumSizeHint().width() + 2 * FView.frameWidth();
  const struct {
    const char* name;
    int width;
  } widths[] = {
      {"the narrowest that holds the bar", fits},
      {"narrower: the view cuts the bar off", fits - 100},
      {"the designed width", 535},
      {"wide", 1200},
  };
  for (const auto& w : widths) {
    FView.resize(w.width, 428);
    Field()->clear();
    Settle();
    const int fieldWidth = Field()->width();
    const int barHeight = bar->height();
    QTest::keyClicks(Field(), u"match"_s);
    FView.Select({0, 0}, {0, 5});
    QTest::keyClick(Field(), Qt::Key_F3, Qt::ShiftModifier);
    ASSERT_EQ(bar->CountText(), u"40 lines match"_s) << w.name;
    ASSERT_EQ(bar->NoteText(), u"Wrapped to the bottom"_s) << w.name;
    Settle();

    EXPECT_EQ(Field()->width(), fieldWidth) << w.name << ": the field keeps its width";
    EXPECT_GE(Field()->width(), 12 * Field()->fontMetrics().averageCharWidth()) << w.name;
    EXPECT_EQ(bar->height(), barHeight) << w.name << ": the log above does not move";
    std::vector<QWidget*> parts;
    for (QWidget* part : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (part->isVisible()) parts.push_back(part);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      for (std::size_t j = i + 1; j < parts.size(); ++j) {
        EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry()))
            << w.name << ": " << parts[i]->objectName().toStdString() << " and "
            << parts[j]->objectName().toStdString();
      }
      EXPECT_TRUE(bar->rect().contains(parts[i]->geometry()))
          << w.name << ": " << parts[i]->objectName().toStdString();
    }
    for (auto* label : bar->findChildren<QLabel*>()) {
      const QString shown = QString(label->text()).remove(u'&');  // a mnemonic's mark
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(shown))
          << w.name << ": " << shown.toStdString() << " is not squeezed";
    }
    const QRect count = bar->findChild<QLabel*>(u"FindCount"_s)->geometry();
    const QRect note = bar->findChild<QLabel*>(u"FindNote"_s)->geometry();
    EXPECT_GE(note.left() - count.right() - 1, 2 * bar->fontMetrics().horizontalAdvance(u' '))
        << w.name << ": the count and the note stand apart";

    const QRect text = FView.viewport()->geometry();
    const QWidget* const horizontal = FView.horizontalScrollBar()->parentWidget();
    const QWidget* const vertical = FView.verticalScrollBar()->parentWidget();
    ASSERT_TRUE(horizontal->isVisible()) << w.name;
    EXPECT_EQ(horizontal->geometry().top(), text.bottom() + 1) << w.name << ": under the text";
    EXPECT_EQ(bar->geometry().top(), horizontal->geometry().bottom() + 1)
        << w.name << ": the bar under the scroll bar";
    EXPECT_EQ(bar->geometry().bottom(), FView.contentsRect().bottom()) << w.name;
    EXPECT_EQ(bar->geometry().left(), FView.contentsRect().left()) << w.name;
    if (w.width >= fits) {
      EXPECT_TRUE(FView.contentsRect().contains(bar->geometry())) << w.name;
    }
    ASSERT_TRUE(vertical->isVisible()) << w.name;
    EXPECT_EQ(vertical->geometry().bottom(), text.bottom()) << w.name << ": beside the text";
  }
  FView.Finding().Close();
  EXPECT_EQ(FView.horizontalScrollBar()->parentWidget()->geometry().bottom(),
            FView.contentsRect().bottom())
      << "the scroll bar at the bottom again";
}

TEST_F(TFindTest, TheBarAndItsControlsAreNamedForAssistiveTechnology) {
  FView.Finding().Open();
  TFindBar* bar = FView.Finding().Bar();
  const struct {
    QWidget* widget;
    QString name;
  } controls[] = {
      {bar, u"Find in the log"_s},
      {bar->Field(), u"Find"_s},
      {bar->PreviousButton(), u"Previous match"_s},
      {bar->NextButton(), u"Next match"_s},
      {bar->MatchCase(), u"Match case"_s},
      {bar->OnlyMatching(), u"Only matching lines"_s},
      {bar->ShowAllButton(), u"Show all lines"_s},
      {bar->CloseButton(), u"Close the find bar"_s},
  };
  for (const auto& c : controls) {
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_NE(control, nullptr) << c.name.toStdString();
    EXPECT_EQ(control->text(QAccessible::Name), c.name);
    EXPECT_FALSE(control->text(QAccessible::Description).isEmpty()) << c.name.toStdString();
  }
  // The count is read as its label's text.
  FView.Append(u"abc"_s);
  QTest::keyClicks(bar->Field(), u"b"_s);
  QAccessibleInterface* count =
      QAccessible::queryAccessibleInterface(bar->findChild<QLabel*>(u"FindCount"_s));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(QAccessible::Name), u"1 line matches"_s);
  // Tab walks the bar's controls from the field without leaving it for the log.
  QWidget* const order[] = {bar->PreviousButton(), bar->NextButton(), bar->MatchCase(),
                            bar->OnlyMatching(), bar->CloseButton()};
  for (QWidget* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
}

}  // namespace
}  // namespace vornapax::log
