// The main window as designed, its first activation and its start failure.
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

#include "credits.h"
#include "form_fixture.h"

namespace vornapax::test {
namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class TWindow : public TFormFixture {};

TEST_F(TWindow, HasTheDesignedControlsCaptionsAndGeometry) {
  app::TMForm& form = Form();
  EXPECT_EQ(form.windowTitle(), "TCP/IP [HTTP] tester");
  EXPECT_EQ(form.size(), QSize(535, 512));
  // The three stacked parts fill the window's height exactly: 65 + 428 + 19 = 512. Each geometry
  // is relative to the widget's parent.
  struct {
    const char* name;
    QRect geometry;
  } controls[] = {
      {"GroupBox1", {0, 0, 535, 65}},        {"EditCommand", {16, 38, 241, 21}},
      {"BtnSendCommand", {263, 37, 42, 25}}, {"Logger", {0, 65, 535, 428}},
      {"StatusBar", {0, 493, 535, 19}},
  };
  for (const auto& c : controls) {
    auto* widget = form.findChild<QWidget*>(c.name);
    // Has to end the test here, as the next line dereferences the pointer.
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
  }
  // The label stands 3 pixels above the box, 187 pixels wide or as wide as its caption
  // needs in a font wider than the designed one.
  const QLabel* label = form.EditCommand->EditLabel();
  // Top 22 plus height 13 ends at 35, which leaves the 3 pixels up to the box at 38.
  EXPECT_EQ(label->geometry().topLeft(), QPoint(16, 22));
  EXPECT_EQ(label->height(), 13);
  EXPECT_GE(label->width(), 187);
  EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
  EXPECT_EQ(form.GroupBox1->title(), "Control");
  EXPECT_EQ(form.EditCommand->EditLabel()->text(), "Command : (type help for how to use.)");
  EXPECT_EQ(form.BtnSendCommand->text(), "Do");
  EXPECT_FALSE(form.BtnSendCommand->autoDefault());
  EXPECT_EQ(form.TimerTime->interval(), 1000);
  EXPECT_TRUE(form.TimerTime->isActive());
  EXPECT_EQ(form.font().pixelSize(), 11);
  EXPECT_EQ(form.Logger->font().pixelSize(), 13) << "10 pt from the first activation";
  const QFontMetrics metrics(form.Logger->font());
  // The narrowest and the widest letter advance equally only in a font of fixed pitch.
  EXPECT_EQ(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('W')) << "a fixed-width font";
}

TEST_F(TWindow, ResizingWidensOnlyTheLogAndPanelTwo) {
  app::TMForm& form = Form();
  form.resize(800, 600);
  // Runs the event loop briefly, so that resize and layout events still queued are handled before
  // the geometry is read.
  QTest::qWait(10);
  EXPECT_EQ(form.GroupBox1->geometry(), QRect(0, 0, 800, 65));
  // The log takes what the other two leave: 600 - 65 - 19 = 516 pixels, ending at 581 where the
  // status bar begins.
  EXPECT_EQ(form.Logger->geometry(), QRect(0, 65, 800, 600 - 65 - 19));
  EXPECT_EQ(form.StatusBar->geometry(), QRect(0, 581, 800, 19));
  EXPECT_EQ(form.EditCommand->geometry(), QRect(16, 38, 241, 21));
  EXPECT_EQ(form.StatusBar->Panel(0)->geometry(), QRect(0, 0, 100, 19));
  EXPECT_EQ(form.StatusBar->Panel(1)->geometry(), QRect(100, 0, 100, 19));
  // Panels 0 and 1 keep their 100 pixels each; panel 2 gets the remaining 600 of 800.
  EXPECT_EQ(form.StatusBar->Panel(2)->geometry(), QRect(200, 0, 600, 19));
  // The alignment carries vertical flags as well; the mask leaves just the horizontal part to
  // compare.
  EXPECT_EQ(form.StatusBar->Panel(0)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(form.StatusBar->Panel(2)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

TEST_F(TWindow, TabGoesFromLogToCommandBoxToButtonAndBack) {
  app::TMForm& form = Form();
  form.Logger->setFocus();
  QWidget* const order[] = {form.EditCommand, form.BtnSendCommand, form.Logger};
  for (QWidget* next : order) {
    // The key goes to whichever widget has the focus now, so each step starts where the last one
    // ended; the final entry closes the ring at the log.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
  EXPECT_EQ(form.GroupBox1->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form.StatusBar->focusPolicy(), Qt::NoFocus);
}

TEST_F(TWindow, FirstActivationLogsTheBannerAndStartsTheListener) {
  // Port 0 asks the system for a free port, and the log shows the 0 that was set, not the port
  // obtained.
  const std::vector<std::string> expected = {"TCP/IP [HTTP] Quelport version D",
                                             CreditLine,
                                             "",
                                             "HTTP module not found.",
                                             "set port = 0",
                                             "set Server Terminate wait time to 5 sec.",
                                             "Server activated.",
                                             ""};
  EXPECT_EQ(Log(), expected);
  EXPECT_TRUE(Form().Listener().Server().Active());
  EXPECT_EQ(Panel(1), "DISCONNECTED");
  EXPECT_EQ(Panel(2), ShortCreditLine);
  EXPECT_FALSE(Panel(0).empty());
  EXPECT_TRUE(Form().EditCommand->hasFocus());
  EXPECT_TRUE(FFailures.empty());

  // Later activations change nothing.
  Form().EditCommand->clearFocus();
  QEvent activate(QEvent::WindowActivate);
  // Delivered before the call returns, so a second banner or start would already be in the log
  // compared next.
  QCoreApplication::sendEvent(FForm.get(), &activate);
  EXPECT_EQ(Log(), expected);
}

TEST_F(TWindow, StartOnATakenPortShowsTheFailureAndTheProgramGoesOn) {
  TLoopbackClient probe(FPort);  // FPort is held by the fixture's own window
  const std::uint16_t taken = FPort;
  // Moved out rather than destroyed: the first window's listener must go on holding the port while
  // the second window tries to bind it.
  auto holder = std::move(FForm);
  Open(taken);
  ASSERT_EQ(FFailures.size(), 1u);
  EXPECT_EQ(FFailures[0], "Could not bind socket. Address and port are already in use.");
  const std::vector<std::string> log = Log();
  // The eight lines of a successful start less the last two, "Server activated." and the blank
  // line after it.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log.back(), "set Server Terminate wait time to 5 sec.");
  // Both panels have text after a successful start; a failed one leaves them empty.
  EXPECT_EQ(Panel(1), "");
  EXPECT_EQ(Panel(2), "");
  EXPECT_FALSE(Form().Listener().Server().Active());
  Type("help");
  EXPECT_EQ(CountLog("_help_"), 1u) << "commands still work";
  holder.reset();
}

TEST_F(TWindow, ClockShowsTheTimeEverySecond) {
  const std::string first = Panel(0);
  // Pumping lets the one-second timer fire; the 3000 ms limit leaves room for a late tick.
  ASSERT_TRUE(WaitUntil([&] { return Panel(0) != first; }, 3000, Pump));
}

}  // namespace
}  // namespace vornapax::test
