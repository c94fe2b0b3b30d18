// The main window: its controls, its start and shutdown, and the wiring of the listener
// and the command console to the widgets: its hand-over is the listener's report sink,
// and the window is the console's log and listener controls. app/mform.cpp holds the window, its
// log, panels, clock, start and shutdown; app/command_box.cpp the command box's handlers.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "app/hand_over.h"
#include "console/console.h"
#include "listener/listener.h"
#include "platform/gui/time_format.h"

class QGroupBox;
class QPushButton;
class QTimer;

namespace vornapax::gui {
class TLabeledEdit;
class TStatusBar;
}  // namespace vornapax::gui

namespace vornapax::log {
class TLogView;
}  // namespace vornapax::log

namespace vornapax::app {

class TMForm : public QWidget, private console::TCommandLog, private console::TListenerControls {
  Q_OBJECT

 public:
  static constexpr int ClientWidth = 535;
  static constexpr int ClientHeight = 512;
  static constexpr std::int32_t FirstPort = 80;

  /// firstPort is the port of the first activation; only tests choose another one
  /// (0 lets the system pick a free port: read it back from Listener().Server().BoundPort()).
  explicit TMForm(std::int32_t firstPort = FirstPort);
  ~TMForm() override;

  // Designed controls, owned by the window.
  log::TLogView* const Logger;
  gui::TStatusBar* const StatusBar;
  QTimer* const TimerTime;
  QGroupBox* const GroupBox1;
  gui::TLabeledEdit* const EditCommand;
  QPushButton* const BtnSendCommand;

  // Designed handlers.
  void FormCreate();
  void FormActivate();
  void FormDestroy();
  void TimerTimeTimer();
  /// Runs the command cycle on the box's text, then clears the box unless the command
  /// asks to keep it or failed.
  void BtnSendCommandClick();
  void EditCommandKeyPress(char Key);
  void EditCommandKeyDown(int Key, Qt::KeyboardModifiers Shift);

  /// Appends one line to the log (UI thread; the listener's lines come through the
  /// hand-over).
  void AddLog(const std::string& text) override;

  /// From FormCreate to FormDestroy.
  listener::TListener& Listener() { return *FListener; }
  console::TConsole& Console() { return *FConsole; }
  THandOver& HandOver() { return FHandOver; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The listener's controls, as the commands and the first activation use them.
  std::int32_t DefaultPort() const override;
  void SetDefaultPort(std::int32_t port) override;
  /// Starts or stops the listener; a stop lets the connections' flushes pass without
  /// waiting.
  void SetServerActive(bool active) override;
  void SetEchoMode(bool on) override;

  const std::int32_t FFirstPort;
  gui::TTimeSettings FTimeSettings;
  // Each member may be destroyed before the ones declared above it, as C++ destroys
  // them from the last up: the listener's connection threads hand their reports over
  // until it has stopped, so the hand-over is declared above the listener.
  THandOver FHandOver;
  bool FFirstActivate = true;
  bool FDestroyed = false;
  std::unique_ptr<listener::TListener> FListener;
  std::unique_ptr<console::TConsole> FConsole;
};

}  // namespace vornapax::app
