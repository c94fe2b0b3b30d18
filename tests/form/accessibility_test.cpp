// The window as assistive technology (a screen reader) finds it: every control named and
// described, and the log's text readable as lines arrive.
#include <QAccessible>
#include <QGroupBox>
#include <QPushButton>

#include "credits.h"
#include "form_fixture.h"

namespace vornapax::test {
namespace {

class TAccessibility : public TFormFixture {};

TEST_F(TAccessibility, EveryControlHasANameAndADescription) {
  app::TMForm& form = Form();
  gui::TStatusBar* bar = form.StatusBar;
  // The panels show their texts within a moment of the first activation.
  ASSERT_TRUE(WaitUntil([&] { return !bar->Panel(0)->text().isEmpty(); }, 5000, Pump));
  // The table below expects this text as the panel's name, so the names are not read before it has
  // arrived.
  ASSERT_TRUE(WaitUntil([&] { return bar->Panel(2)->text() == ShortCreditLine; }, 5000, Pump));
  // The clock's expected name is read while this table is built. No events are pumped from here to
  // the end of the loop, so the clock cannot move on between that reading and the comparison.
  const struct {
    const char* control;
    QWidget* widget;
    QString name;
  } controls[] = {
      {"group box", form.GroupBox1, "Control"},
      {"caption of the command box", form.EditCommand->EditLabel(),
       "Command : (type help for how to use.)"},
      {"command box", form.EditCommand, "Command"},
      {"Do button", form.BtnSendCommand, "Do"},
      {"log", form.Logger, "Log"},
      {"status bar", bar, "Status bar"},
      {"clock panel", bar->Panel(0), QString::fromStdString(Panel(0))},
      {"connection panel", bar->Panel(1), "DISCONNECTED"},
      {"activity panel", bar->Panel(2), QString::fromUtf8(ShortCreditLine)},
  };
  for (const auto& c : controls) {
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_NE(control, nullptr) << c.control;
    EXPECT_EQ(control->text(QAccessible::Name), c.name) << c.control;
    // The wording of a description is left free; it only has to be there.
    EXPECT_FALSE(control->text(QAccessible::Description).isEmpty()) << c.control;
  }
}

TEST_F(TAccessibility, TheLogReadsTheBannerAndWhatAPeerSends) {
  QAccessibleTextInterface* text =
      QAccessible::queryAccessibleInterface(Form().Logger)->textInterface();
  // Null if the log's interface offers no text, and the calls below go through this pointer.
  ASSERT_NE(text, nullptr);
  int start = -1;
  int end = -1;
  // The line around the offset comes back with its CR LF, and its bounds go into start and end.
  EXPECT_EQ(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end),
            "TCP/IP [HTTP] Quelport version D\r\n");

  {
    TLoopbackClient peer(FPort);
    peer.Send("hello, log\r\n");
    ASSERT_TRUE(WaitForLogCount("[INCAME:]hello, log", 1));
  }
  // Nothing below pumps events, so the text cannot grow between finding the line and checking it.
  const QString all = text->text(0, text->characterCount());
  const int at = static_cast<int>(all.indexOf("[INCAME:]hello"));
  ASSERT_GE(at, 0);
  // Three characters in, to show that an offset inside a line yields the whole line, with start
  // back at its first character.
  EXPECT_EQ(text->textAtOffset(at + 3, QAccessible::LineBoundary, &start, &end),
            "[INCAME:]hello, log\r\n");
  EXPECT_EQ(start, at);
  EXPECT_EQ(text->cursorPosition(), text->characterCount()) << "the caret rests at the end";
}

}  // namespace
}  // namespace vornapax::test
