// The main window: its controls, its fields and every handler of the program. Its
// methods live where their subsystem does: app/ (window, log, panels, clock, start and
// shutdown), listener/ (connection reports and the line handler) and console/
// (command box, command set and probes).
#pragma once

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/hand_over.h"
#include "platform/gui/time_format.h"
#include "platform/net/tcp_client.h"
#include "platform/net/tcp_server.h"

class QGroupBox;
class QPushButton;
class QTimer;

namespace vornapax::gui {
class TLabeledEdit;
class TLogView;
class TStatusBar;
}  // namespace vornapax::gui

namespace vornapax::app {

using TStringList = std::vector<std::string>;

class TMForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int ClientWidth = 535;
  static constexpr int ClientHeight = 512;
  static constexpr std::int32_t FirstPort = 80;

  /// firstPort is the port of the first activation; only tests choose another one
  /// (0 lets the system pick a free port: read it back from FServer->BoundPort()).
  explicit TMForm(std::int32_t firstPort = FirstPort);
  ~TMForm() override;

  // Designed controls, owned by the window.
  gui::TLogView* const Logger;
  gui::TStatusBar* const StatusBar;
  QTimer* const TimerTime;
  QGroupBox* const GroupBox1;
  gui::TLabeledEdit* const EditCommand;
  QPushButton* const BtnSendCommand;

  // Each member may be destroyed before the ones declared above it, as C++ destroys
  // them from the last up: the listener's connection threads hand their reports over
  // until it has stopped, so the hand-over is declared above the listener.
 private:
  gui::THandOver FHandOver;

 public:
  std::atomic<bool> FEchoMode{false};
  std::unique_ptr<net::TIdTCPServer> FServer;
  std::unique_ptr<net::TIdTCPClient> FClient;
  bool FFirstActivate = true;
  std::unique_ptr<TStringList> FTokens;
  std::string FLastCommand;

  // Designed handlers.
  void FormCreate();
  void FormActivate();
  void FormDestroy();
  void TimerTimeTimer();
  void BtnSendCommandClick();
  void EditCommandKeyPress(char& Key);
  void EditCommandKeyDown(int& Key, Qt::KeyboardModifiers Shift);

  /// Appends one line to the log. From a listener thread it is handed to the UI thread
  /// with the thread's other reports, at the thread's next flush (FServer->OnFlush).
  void AddLog(const std::string& text);
  /// Sets a status panel's text; from any thread, as AddLog.
  void SetPanel(int panel, const std::string& text);
  /// Repaints the status bar; from any thread, as AddLog.
  void RepaintStatusBar();
  void SplitCommand(const std::string& S);

  // The listener's handlers, on connection threads.
  void ServerConnect(net::TIdContext& AContext);
  void ServerExecute(net::TIdContext& AContext);
  void ServerDisconnect(net::TIdContext& AContext);
  void ServerException(net::TIdContext& AContext, const std::exception& AException);

  /// Starts or stops the listener. The reports its connections made meanwhile are in the
  /// log when this returns (the listener's start and stop hooks release the hand-over's
  /// waiters meanwhile, as they do for any other start or stop).
  void SetServerActive(bool active);

  gui::THandOver& HandOver() { return FHandOver; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class TOutcome { Completed, ParameterError };
  TOutcome RunCommand();  // the command set, on FTokens
  TOutcome CommandHelp();
  TOutcome CommandGetPost();
  TOutcome CommandPort();
  TOutcome CommandEchoMode();
  TOutcome CommandQuit();
  TOutcome CommandSend();
  TOutcome CommandTest();

  const std::int32_t FFirstPort;
  gui::TTimeSettings FTimeSettings;
  bool FDestroyed = false;
};

}  // namespace vornapax::app
