// SIGTERM and SIGINT as the system's request to close the main window.
#pragma once

#include <QObject>
#include <functional>

namespace vornapax::gui {

/// The signal handler only writes a byte to a pipe; the close itself runs on the UI
/// thread, from the event loop, through the same path as the window's close box.
/// The handler stays in place until the process ends, also once this object is gone:
/// a further signal during the shutdown that follows the close (the listener's stop can
/// take a while with many connections) then changes nothing, where the default action
/// would kill the program in the middle of it.
class TSignalClose : public QObject {
  Q_OBJECT

 public:
  explicit TSignalClose(std::function<void()> onClose, QObject* parent = nullptr);

 private:
  std::function<void()> FOnClose;
};

}  // namespace vornapax::gui
