#include "platform/gui/signal_close.h"

#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/gui/application.h"

namespace vornapax::gui {

namespace {

// Made once, before the handler is installed, and never closed: the handler may write
// to it at any moment until the process ends.
int gPipe[2] = {-1, -1};

void OnSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(gPipe[1], &byte, 1);  // full: one is there
  errno = savedErrno;
}

void Drain() {
  char bytes[64];
  while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

TSignalClose::TSignalClose(std::function<void()> onClose, QObject* parent)
    : QObject(parent), FOnClose(std::move(onClose)) {
  if (gPipe[0] < 0) {
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
  Drain();  // signals from before this object do not close its window
  auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  Application::Connect(notifier, &QSocketNotifier::activated, this, [this] {
    Drain();
    if (FOnClose) FOnClose();
  });
}

}  // namespace vornapax::gui
