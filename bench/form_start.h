// Opening the real window on the offscreen platform, as the program does at start.
#pragma once

#include <QApplication>
#include <QByteArray>

#include <cstdio>
#include <string>

#include "app/mform.h"
#include "bench_support.h"
#include "platform/gui/application.h"

namespace vornapax::bench {

/// Picks the offscreen platform unless one is set; call before the application exists.
inline void UseOffscreenPlatform() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

/// A failure box would stop a run that nobody watches: failures go to stderr instead.
inline void ReportFailuresOnStderr() {
  gui::Application::SetFailureReport(
      [](const std::string& text) { std::fprintf(stderr, "failure box: %s\n", text.c_str()); });
}

/// Shows the window and runs the event loop until its first activation has started
/// the listener; false after timeoutMs.
inline bool ShowAndActivate(app::TMForm& form, int timeoutMs) {
  form.show();
  form.activateWindow();
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (!form.Listener().Server().Active()) {
    if (TClock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace vornapax::bench
