// SIGTERM and SIGINT as the system's request to close the main window.
#pragma once

#include <QObject>
#include <functional>

namespace vornapax::gui {

/// The signal handler only writes a byte to a pipe; the close itself runs on the UI
/// thread, from the event loop, through the same path as the window's close box.
class TSignalClose : public QObject {
  Q_OBJECT

 public:
  explicit TSignalClose(std::function<void()> onClose, QObject* parent = nullptr);
  ~TSignalClose() override;

 private:
  std::function<void()> FOnClose;
};

}  // namespace vornapax::gui
