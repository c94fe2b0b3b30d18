// The command console: one typed line at a time is trimmed, remembered for the Up
// arrow, split into words and run as a command. It knows nothing of widgets: it writes
// to a log, works the listener through its controls, and asks for the program's end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/tcp_client.h"

namespace vornapax::console {

using TStringList = std::vector<std::string>;

/// Where the commands write their outcome.
class TCommandLog {
 public:
  virtual ~TCommandLog() = default;
  /// One log line.
  virtual void AddLog(const std::string& text) = 0;
};

/// What the commands may do with the listener.
class TListenerControls {
 public:
  virtual ~TListenerControls() = default;
  /// The port of the listener's next start, which the probes connect to as well.
  virtual std::int32_t DefaultPort() const = 0;
  virtual void SetDefaultPort(std::int32_t port) = 0;
  /// Starts or stops the listener; a start that cannot listen throws.
  virtual void SetServerActive(bool active) = 0;
  virtual void SetEchoMode(bool on) = 0;
};

/// What becomes of the command box after a command cycle that did not fail.
enum class TBox { Clear, Keep };

class TConsole {
 public:
  /// quit ends the program as the window's close box does.
  TConsole(TCommandLog& log, TListenerControls& listener, std::function<void()> quit);
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

  /// One command cycle on the typed line (UTF-8 bytes): a blank line only clears the
  /// box; any other line, trimmed, becomes the last command, and its words run as a
  /// command. Keep after a parameter error; a failing command leaves by its exception,
  /// so the box keeps its text then too.
  TBox CommandCycle(const std::string& typed);
  /// What the Up arrow brings back: the last non-blank line as trimmed, "help" at first.
  const std::string& LastCommand() const noexcept { return FLastCommand; }

  /// The words of a trimmed line that is not empty.
  static TStringList SplitCommand(const std::string& S);

  /// The probes' client: a test shortens its Timeout or puts a resolver in its Lookup.
  net::TIdTCPClient& Client() { return *FClient; }

 private:
  enum class TOutcome { Completed, ParameterError };
  // The command set, on the words of the line: word 0 picks the command.
  TOutcome RunCommand(const TStringList& Tokens);
  TOutcome CommandHelp(const TStringList& Tokens);
  TOutcome CommandGetPost(const TStringList& Tokens);
  TOutcome CommandPort(const TStringList& Tokens);
  TOutcome CommandEchoMode(const TStringList& Tokens);
  TOutcome CommandQuit(const TStringList& Tokens);
  TOutcome CommandSend(const TStringList& Tokens);
  TOutcome CommandTest(const TStringList& Tokens);

  void AddLog(const std::string& text) { FLog.AddLog(text); }

  TCommandLog& FLog;
  TListenerControls& FListener;
  const std::function<void()> FQuit;
  const std::unique_ptr<net::TIdTCPClient> FClient;
  std::string FLastCommand = "help";
};

}  // namespace vornapax::console
