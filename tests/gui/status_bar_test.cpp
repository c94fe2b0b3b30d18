// The status bar's repaints on request, with a real widget on the offscreen platform.
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/gui/status_bar.h"
#include "support/pump.h"

namespace vornapax::gui {
namespace {

using test::Pump;
using test::WaitUntil;

// Counts the paints a widget gets.
class TPaintCounter : public QObject {
 public:
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

// Requests that come faster than one per RepaintInterval are painted once at once and
// once when the interval is up, and that last paint shows the last text.
TEST(StatusBar, RepaintRequestsInQuickSuccessionEndWithTheLastText) {
  TStatusBar bar;
  bar.resize(400, 19);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  Pump();
  TPaintCounter counter;
  bar.Panel(2)->installEventFilter(&counter);

  bar.SetPanelText(2, "-->1 bytes read.");
  bar.RepaintSoon();
  EXPECT_EQ(bar.Panel(2)->text(), "-->1 bytes read.");
  EXPECT_EQ(counter.Paints, 1);
  for (int i = 2; i <= 50; ++i) {
    bar.SetPanelText(2, QStringLiteral("-->%1 bytes read.").arg(i));
    bar.RepaintSoon();
  }
  EXPECT_EQ(counter.Paints, 1) << "painted again within the interval";
  EXPECT_TRUE(WaitUntil([&] { return bar.Panel(2)->text() == "-->50 bytes read."; }, 5000, Pump));
  EXPECT_TRUE(WaitUntil([&] { return counter.Paints >= 2; }, 5000, Pump));

  // Once the interval has passed with nothing asked, a request paints at once again.
  WaitUntil([] { return false; }, 20 * TStatusBar::RepaintInterval, Pump);
  const int before = counter.Paints;
  bar.SetPanelText(2, "-->0 bytes read.");
  bar.RepaintSoon();
  EXPECT_EQ(bar.Panel(2)->text(), "-->0 bytes read.");
  EXPECT_EQ(counter.Paints, before + 1);
}

}  // namespace
}  // namespace vornapax::gui
