// The log view's context menu as a user opens it with the menu key and clicks an entry.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <functional>

#include "log/log_view.h"

namespace vornapax::log {

struct TMenuEntry {
  bool Found = false;
  bool Enabled = false;
  bool Checked = false;
  QKeySequence Shortcut;
};

/// Opens the menu, reads the entry with that text and clicks it when it is enabled; the
/// work the click queues (a dialog, a bar) runs before this returns, and the window is
/// active again. whileOpen runs while the menu is open, before the click.
inline TMenuEntry ClickInContextMenu(TLogView& view, const QString& text,
                                     const std::function<void()>& whileOpen = {}) {
  TMenuEntry entry;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    if (whileOpen) whileOpen();
    QAction* clicked = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == text) clicked = action;
    }
    if (clicked == nullptr || !clicked->isEnabled()) {
      if (clicked) entry = {true, false, clicked->isChecked(), clicked->shortcut()};
      menu->close();
      return;
    }
    entry = {true, true, clicked->isChecked(), clicked->shortcut()};
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(clicked).center());
  });
  QContextMenuEvent open(QContextMenuEvent::Keyboard, QPoint(10, 10),
                         view.viewport()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(view.viewport(), &open);
  QCoreApplication::processEvents();
  // A desktop gives the window its focus back once the menu is gone; the offscreen
  // platform leaves no window active, and the window's keys would reach nothing.
  view.window()->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(view.window()));
  return entry;
}

}  // namespace vornapax::log
