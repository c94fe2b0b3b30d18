// A real log view, shown on the offscreen platform, for the tests of the view and of what
// it tells assistive technology.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "log/log_view.h"

namespace vornapax::log {

// A shown view with the fixed-width font the program's window gives it.
class TLogViewTest : public testing::Test {
 protected:
  void SetUp() override {
    FView.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    FView.resize(535, 428);
    FView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FView));
  }

  // Lets the queued work run: the view following the appends, repaints, scroll bar
  // layout, ranges measured while painting.
  static void Settle() {
    QTest::qWait(3 * TLogView::RepaintInterval);
    for (int pass = 0; pass < 5; ++pass) QCoreApplication::processEvents();
  }

  // A point a quarter letter into the given column of a line in view, which is nearer
  // to that column's left edge than to any other.
  QPoint PointAt(int line, int column) const {
    const QRect at = FView.CharacterRect({line, column});
    return {at.left() + QFontMetrics(FView.font()).horizontalAdvance(u'x') / 4, at.center().y()};
  }

  // Saves the log with Save As to a new file and reads back what it wrote.
  QString SavedText() {
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    FView.OnChooseSaveFile = [path](QWidget*) { return path; };
    FView.SaveAs();
    QFile saved(path);
    EXPECT_TRUE(saved.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(saved.readAll());
  }

  TLogView FView;
};

}  // namespace vornapax::log
