// The command box: Enter or "Do" runs the line, Up brings the last one back.
#include <QString>

#include "app/mform.h"
#include "platform/gui/labeled_edit.h"

namespace vornapax::app {

void TMForm::BtnSendCommandClick() {
  // A command line is the UTF-8 bytes of what was typed; no byte of a multi-byte
  // character is 32 or below, so trimming and splitting never cut one apart.
  const std::string line = EditCommand->text().toUtf8().toStdString();
  // A failure leaves this function here, so the box keeps its text.
  if (FConsole->CommandCycle(line) == console::TBox::Clear) EditCommand->setText(QString());
}

void TMForm::EditCommandKeyPress(char Key) {
  if (Key == gui::CharReturn) BtnSendCommandClick();
}

void TMForm::EditCommandKeyDown(int Key, Qt::KeyboardModifiers) {
  if (Key == Qt::Key_Up) EditCommand->setText(QString::fromUtf8(FConsole->LastCommand()));
}

}  // namespace vornapax::app
