// The real failure box, shown as the program shows it (no recorder installed): it is
// found while it waits for the user, read and closed.
#include "platform/gui/application.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>

#include "platform/gui/failure_text.h"

namespace vornapax::gui {
namespace {

struct TSeenBox {
  bool Found = false;
  QString Title;
  QString Text;
  Qt::TextFormat BoxFormat = Qt::AutoText;
  Qt::TextFormat LabelFormat = Qt::AutoText;
  QString LabelText;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  QWidget* Parent = nullptr;
};

/// Shows the failure as a UI handler's failure is shown, and reads the box that comes up.
TSeenBox ShowAndRead(const std::string& message) {
  TSeenBox seen;
  QTimer look;
  int looks = 0;
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      seen.Found = true;
      seen.Title = box->windowTitle();
      seen.Text = box->text();
      seen.BoxFormat = box->textFormat();
      if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        seen.LabelFormat = label->textFormat();
        seen.LabelText = label->text();
      }
      seen.Icon = box->icon();
      seen.Buttons = box->standardButtons();
      seen.Parent = box->parentWidget();
      box->button(QMessageBox::Ok)->click();
      return;
    }
    // A box that never came (or could not be found) must not leave the test waiting.
    if (++looks > 500) look.stop();
  });
  look.start(10);
  Application::Guard([&] { throw std::runtime_error(message); });
  return seen;
}

TEST(FailureBox, ShowsItsTextAsPlainTextWhateverItHolds) {
  QWidget owner;
  owner.show();
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"bold tags", "a <b>bold</b> word"},
      {"a whole document", "<html><body><h1>big</h1></body></html>"},
      {"an entity", "fish &amp; chips"},
      {"a socket error", "Socket Error # 10061\r\nConnection refused."},
      {"plain words", "'abc' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    owner.activateWindow();  // again: the box closed by the last case took it away
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner)) << "case: " << c.name;
    const TSeenBox seen = ShowAndRead(c.message);
    ASSERT_TRUE(seen.Found) << "case: " << c.name;
    const QString text = QString::fromStdString(FailureBoxText(c.message));
    EXPECT_EQ(seen.Text, text) << "case: " << c.name;
    EXPECT_EQ(seen.BoxFormat, Qt::PlainText) << "case: " << c.name;
    EXPECT_EQ(seen.LabelFormat, Qt::PlainText) << "case: " << c.name;
    EXPECT_EQ(seen.LabelText, text) << "case: " << c.name;
    EXPECT_EQ(seen.Title, QString::fromUtf8(Application::Title)) << "case: " << c.name;
    EXPECT_EQ(seen.Icon, QMessageBox::Critical) << "case: " << c.name;
    EXPECT_EQ(seen.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok)) << "case: " << c.name;
    EXPECT_EQ(seen.Parent, &owner) << "case: " << c.name << ": owned by the active window";
  }
}

}  // namespace
}  // namespace vornapax::gui
