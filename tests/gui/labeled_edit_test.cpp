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
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  edit->setFocus();
  Pump();
  EXPECT_EQ(QApplication::cursorFlashTime(), desktop) << "blinks while the user works";

  EXPECT_TRUE(test::WaitUntil([] { return QApplication::cursorFlashTime() == 0; },
                              TLabeledEdit::BlinkTimeoutMs + 5000, Pump))
      << "still blinking after the window was left alone";
  QTest::keyClick(edit, Qt::Key_A);
  EXPECT_EQ(QApplication::cursorFlashTime(), desktop) << "a key brings the blinking back";
  EXPECT_EQ(edit->text(), "a");
}

}  // namespace
}  // namespace vornapax::gui
