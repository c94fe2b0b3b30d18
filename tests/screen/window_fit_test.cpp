// The main window on a screen of 1280 x 800 pixels at a scale factor of 2: 640 x 400 of
// the window's own pixels, less than its design of 535 x 512. The screen and the scale
// are the process's own (main below), as a desktop sets them.
#include <QApplication>
#include <QGroupBox>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "app/mform.h"
#include "log/log_view.h"
#include "platform/gui/application.h"
#include "platform/gui/status_bar.h"

namespace vornapax::test {
namespace {

TEST(WindowFit, OnASmallScreenAtScaleTwoTheWindowFitsAndKeepsItsStatusBarInView) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_EQ(screen->geometry().size(), QSize(640, 400)) << "1280 x 800 at a scale factor of 2";
  std::vector<std::string> failures;
  gui::Application::SetFailureReport([&](const std::string& text) { failures.push_back(text); });
  {
    app::TMForm form(0);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect area = screen->availableGeometry();
    EXPECT_TRUE(area.contains(form.frameGeometry()))
        << "frame " << form.frameGeometry().width() << "x" << form.frameGeometry().height()
        << " at " << form.frameGeometry().x() << "," << form.frameGeometry().y();
    EXPECT_EQ(form.width(), app::TMForm::ClientWidth) << "the width fits as designed";
    EXPECT_LT(form.height(), app::TMForm::ClientHeight);

    // The status bar keeps its place at the bottom, whole and on the screen; the group
    // box keeps its height; the log takes what is left between them.
    const QRect bar(form.StatusBar->mapToGlobal(QPoint(0, 0)), form.StatusBar->size());
    EXPECT_TRUE(area.contains(bar));
    EXPECT_EQ(form.StatusBar->geometry(), QRect(0, form.height() - 19, form.width(), 19));
    EXPECT_EQ(form.GroupBox1->geometry(), QRect(0, 0, form.width(), 65));
    EXPECT_EQ(form.Logger->geometry(), QRect(0, 65, form.width(), form.height() - 65 - 19));
    EXPECT_TRUE(form.StatusBar->isVisible());
  }
  gui::Application::SetFailureReport({});
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace vornapax::test

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VORNAPAX_SMALL_SCREEN);
  qputenv("QT_SCALE_FACTOR", "2");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
