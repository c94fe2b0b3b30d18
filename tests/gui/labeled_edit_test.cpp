// The command box's cursor: it blinks while the user works, and stays on once the
// window is left alone, so that an idle program is not woken twice a second.
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/gui/labeled_edit.h"
#include "support/pump.h"

namespace vornapax::gui {
namespace {

using test::Pump;

TEST(LabeledEdit, CursorStopsBlinkingWhenLeftAloneAndBlinksAgainAtAKey) {
  const int desktop = QApplication::cursorFlashTime();
  ASSERT_GT(desktop, 0) << "the platform's cursor does not blink at all";
  QWidget window;
  auto* edit = new TLabeledEdit(&window);
  edit->SetBounds(16, 38, 241, 21);
  // The time-out is a timer's interval; the test does not wait out the real one.
  edit->SetBlinkTimeoutMs(100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // The focus comes at once, and the time-out only with the events after it.
  edit->setFocus();
  ASSERT_TRUE(edit->hasFocus());
  EXPECT_EQ(QApplication::cursorFlashTime(), desktop) << "blinks while the user works";

  EXPECT_TRUE(test::WaitUntil([] { return QApplication::cursorFlashTime() == 0; }, 5000, Pump))
      << "still blinking after the window was left alone";
  QTest::keyClick(edit, Qt::Key_A);
  EXPECT_EQ(QApplication::cursorFlashTime(), desktop) << "a key brings the blinking back";
  EXPECT_EQ(edit->text(), "a");
}

}  // namespace
}  // namespace vornapax::gui
