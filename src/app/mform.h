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

  std::atomic<bool> FEchoMode{false};
  std::unique_ptr<net::TIdTCPServer> FServer;
  std::unique_ptr<net::TIdTCPClient> FClient;
  bool FFirstActivate = true;
  std::string FLastCommand;

  // Designed handlers.
  void FormCreate();
  void FormActivate();
  void FormDestroy();
  void TimerTimeTimer();
  void BtnSendCommandClick();
  void EditCommandKeyPress(char Key);
  void EditCommandKeyDown(int Key, Qt::KeyboardModifiers Shift);

  /// Appends one line to the log. From a listener thread it is handed to the UI thread
  /// with the thread's other reports, at the thread's next flush (FServer->OnFlush).
  void AddLog(const std::string& text);
  /// Sets a status panel's text; from any thread, as AddLog.
  void SetPanel(int panel, const std::string& text);
  /// Repaints the status bar; from any thread, as AddLog.
  void RepaintStatusBar();
  /// The words of a command line, word 0 the command.
  static TStringList SplitCommand(const std::string& S);

  // The listener's handlers, on connection threads.
  void ServerConnect(net::TIdContext& AContext);
  void ServerExecute(net::TIdContext& AContext);
  void ServerDisconnect(net::TIdContext& AContext);

  /// Starts or stops the listener; a stop lets handed-over calls pass without waiting.
  void SetServerActive(bool active);

  gui::THandOver& HandOver() { return FHandOver; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class TOutcome { Completed, ParameterError };
  // The command set, on the words of a non-empty line (at least one).
  TOutcome RunCommand(const TStringList& Tokens);
  TOutcome CommandHelp(const TStringList& Tokens);
  TOutcome CommandGetPost(const TStringList& Tokens);
  TOutcome CommandPort(const TStringList& Tokens);
  TOutcome CommandEchoMode(const TStringList& Tokens);
  TOutcome CommandQuit(const TStringList& Tokens);
  TOutcome CommandSend(const TStringList& Tokens);
  TOutcome CommandTest(const TStringList& Tokens);

  const std::int32_t FFirstPort;
  gui::TTimeSettings FTimeSettings;
  gui::THandOver FHandOver;
  bool FDestroyed = false;
};

}  // namespace vornapax::app
