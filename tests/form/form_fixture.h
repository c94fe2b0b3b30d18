// A real main window on the offscreen platform, its listener on a port the system
// picks, and a recorder in place of the failure box.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/mform.h"
#include "log/log_view.h"
#include "platform/gui/application.h"
#include "platform/gui/labeled_edit.h"
#include "platform/gui/status_bar.h"
#include "support/pump.h"

namespace vornapax::test {

class TFormFixture : public ::testing::Test {
 protected:
  void SetUp() override { Open(0); }
  void TearDown() override {
    FForm.reset();
    gui::Application::SetFailureReport({});
  }

  void Open(std::int32_t firstPort) {
    FForm.reset();
    FFailures.clear();
    gui::Application::SetFailureReport(
        [this](const std::string& text) { FFailures.push_back(text); });
    FForm = std::make_unique<app::TMForm>(firstPort);
    FForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
    FPort = FForm->Listener().Server().BoundPort();
    FPanel2.clear();
    QObject::connect(FForm->StatusBar, &gui::TStatusBar::PanelTextChanged, FForm.get(),
                     [this](int panel, const QString& text) {
                       if (panel == 2) FPanel2.push_back(text.toStdString());
                     });
  }

  app::TMForm& Form() { return *FForm; }

  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    for (int i = 0; i < FForm->Logger->LineCount(); ++i)
      lines.push_back(FForm->Logger->Line(i).toStdString());
    return lines;
  }
  /// The log lines from the first one equal to first on (empty when there is none).
  std::vector<std::string> LogFrom(const std::string& first) const {
    std::vector<std::string> lines = Log();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == first) return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
    }
    return {};
  }
  std::size_t CountLog(const std::string& line) const {
    std::size_t n = 0;
    for (const std::string& l : Log()) {
      if (l == line) ++n;
    }
    return n;
  }
  bool WaitForLogCount(const std::string& line, std::size_t count, int timeoutMs = 5000) {
    return WaitUntil([&] { return CountLog(line) >= count; }, timeoutMs, Pump);
  }
  /// Waits for count disconnect reports, the last one complete with its empty line.
  bool WaitForDisconnects(std::size_t count, int timeoutMs = 5000) {
    return WaitUntil(
        [&] {
          return CountLog("Waiting for connection....") >= count &&
                 FForm->Logger->Line(FForm->Logger->LineCount() - 1) !=
                     "Waiting for connection....";
        },
        timeoutMs, Pump);
  }
  std::string Panel(int panel) const { return FForm->StatusBar->PanelText(panel).toStdString(); }

  /// Types line into the command box and presses Enter, as a user does.
  void Type(const QString& line) {
    FForm->EditCommand->clear();
    QTest::keyClicks(FForm->EditCommand, line);
    QTest::keyClick(FForm->EditCommand, Qt::Key_Return);
  }
  std::string BoxText() const { return FForm->EditCommand->text().toStdString(); }

  std::unique_ptr<app::TMForm> FForm;
  std::uint16_t FPort = 0;
  std::vector<std::string> FFailures;
  std::vector<std::string> FPanel2;  ///< every text panel 2 was given, in order
};

}  // namespace vornapax::test
