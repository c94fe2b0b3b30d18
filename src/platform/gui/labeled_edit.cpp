/*
 * Pairs a line edit with a sibling label, reports keys through two callbacks before the edit
 * handles them, and limits how long the cursor blinks. Focus, key, click and input method events
 * restart a single-shot timer; when it fires, the application's cursor flash time is set to 0
 * until the next such event restores it.
 */
#include "platform/gui/labeled_edit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include "platform/gui/application.h"

namespace vornapax::gui {

TLabeledEdit::TLabeledEdit(QWidget* parent)
    : QLineEdit(parent),
      FLabel(new QLabel(parent)),
      FBlinkTimeout(new QTimer(this)),
      FFlashTime(QApplication::cursorFlashTime()) {
  FLabel->setBuddy(this);
  FLabel->setFocusPolicy(Qt::NoFocus);
  FBlinkTimeout->setSingleShot(true);
  FBlinkTimeout->setInterval(BlinkTimeoutMs);
  Application::Connect(FBlinkTimeout, &QTimer::timeout, this, [this] {
    // A blink period of 0 keeps the cursor on without a timer.
    if (QApplication::cursorFlashTime() > 0) FFlashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
  });
}

void TLabeledEdit::SetBlinkTimeoutMs(int ms) { FBlinkTimeout->setInterval(ms); }

void TLabeledEdit::BlinkAgain() {
  // FFlashTime stays 0 when the desktop wants no blinking, and then nothing is turned on.
  if (QApplication::cursorFlashTime() == 0 && FFlashTime > 0) {
    QApplication::setCursorFlashTime(FFlashTime);
  }
  FBlinkTimeout->start();
}

bool TLabeledEdit::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
      BlinkAgain();
      break;
    case QEvent::FocusOut:
      FBlinkTimeout->stop();
      break;
    default:
      break;
  }
  return QLineEdit::event(event);
}

void TLabeledEdit::SetBounds(int left, int top, int width, int height) {
  setGeometry(left, top, width, height);
  // Uses the label's present size, so set its text and size first. With top 50 and a label 17
  // high, the label goes to 50 - 3 - 17 = 30.
  const QSize label = FLabel->size();
  FLabel->move(left, top - LabelSpacing - label.height());
}

void TLabeledEdit::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (OnKeyDown) OnKeyDown(key, event->modifiers());
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (OnKeyPress && (enter || !event->text().isEmpty())) {
    // Just the first character is passed on, and one outside Latin-1 arrives as 0.
    OnKeyPress(enter ? CharReturn : static_cast<char>(event->text().at(0).toLatin1()));
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace vornapax::gui
