#include "platform/gui/labeled_edit.h"

#include <QKeyEvent>
#include <QLabel>

namespace vornapax::gui {

TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent), FLabel(new QLabel(parent)) {
  FLabel->setBuddy(this);
  FLabel->setFocusPolicy(Qt::NoFocus);
}

void TLabeledEdit::SetBounds(int left, int top, int width, int height) {
  setGeometry(left, top, width, height);
  const QSize label = FLabel->size();
  FLabel->move(left, top - LabelSpacing - label.height());
}

void TLabeledEdit::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  if (OnKeyDown) OnKeyDown(key, event->modifiers());
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (OnKeyPress && (enter || !event->text().isEmpty())) {
    char character = enter ? CharReturn : static_cast<char>(event->text().at(0).toLatin1());
    OnKeyPress(character);
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace vornapax::gui
