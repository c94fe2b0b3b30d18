#include "platform/gui/application.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/gui/failure_text.h"

namespace vornapax::gui::Application {

namespace {

TFailureReport& Report() {
  static TFailureReport report;
  return report;
}

void ShowFailureBox(const std::string& boxText) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(Title), QString::fromUtf8(boxText),
                  QMessageBox::Ok, QApplication::activeWindow());
  // The text is a message, never markup: left to guess, the box would show a "<b>"
  // that a peer or the user typed as bold and hide the tags.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

void SetFailureReport(TFailureReport report) { Report() = std::move(report); }

void ShowException(const std::string& message) {
  try {
    const std::string boxText = FailureBoxText(message);
    if (Report()) {
      Report()(boxText);
    } else {
      ShowFailureBox(boxText);
    }
  } catch (...) {
    // The report itself must never let a failure into the event loop.
  }
}

}  // namespace vornapax::gui::Application
