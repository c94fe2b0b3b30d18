// The listener as the window sees it: the platform's TCP server, the connection reports
// it makes on each connection's thread, and echo mode. Its reports go to a report sink;
// it knows nothing of widgets.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/tcp_server.h"

namespace vornapax::listener {

/// What a log line's report knows besides its text, made on the connection's thread.
struct TLineFacts {
  /// When the report was made, in milliseconds since the epoch: a received line when its
  /// line end was read, the connect report's lines when the connection was accepted.
  std::int64_t Time = 0;
  /// The listener's connection number (TIdContext::Number).
  std::uint64_t Connection = 0;
  /// On the connect report's first line: the peer's address and port; else empty.
  std::string_view Peer;
  /// A received line's bytes as they came, its line end included; else empty.
  std::string_view Bytes;
};

/// Where the reports go. Every call comes from a connection's thread.
class TReportSink {
 public:
  virtual ~TReportSink() = default;
  /// One log line. The views in facts last only for the call.
  virtual void AddLog(const std::string& text, const TLineFacts& facts) = 0;
  /// The text of a status panel.
  virtual void SetPanel(int panel, const std::string& text) = 0;
  /// A repaint of the status bar, after a received line.
  virtual void RepaintStatusBar() = 0;
  /// Called before each step of a connection that its peer can see (a write, a close):
  /// everything reported before must be shown by the time it returns. A failure thrown
  /// here ends the connection.
  virtual void Flush() = 0;
  /// Called before a read that waits for the peer, and once after the disconnect report
  /// before the connection leaves the listener (whose stop waits for that): everything
  /// reported must be on its way to being shown, in order, but need not be yet, since
  /// nobody can see what the connection does until its next Flush.
  virtual void FlushNoWait() = 0;
  /// From an accepting thread, not a connection's: shown, a status panel shows text, and
  /// not the panel's other texts, until not shown: then it is cleared (the listener turns
  /// connections away, and then serves again). Must not wait for the UI thread.
  virtual void ShowNotice(int panel, const std::string& text, bool shown) = 0;
};

class TListener {
 public:
  /// Binds the server's events to the handlers below; the server starts stopped.
  explicit TListener(TReportSink& sink);
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  /// Its port, start and stop; started and stopped on the UI thread only.
  net::TIdTCPServer& Server() noexcept { return FServer; }
  /// On: the first non-empty line of a connection goes back to its peer, instead of
  /// the reply to a request header. Read once per line, so it may change at any time.
  void SetEchoMode(bool on) noexcept { FEchoMode = on; }

  /// What status panel 2 says while the listener turns connections away for want of
  /// descriptors or threads.
  static constexpr const char* RefusingText = "Too many connections: refusing new ones";

 private:
  // The handlers, on the connection's own thread.
  void ServerConnect(net::TIdContext& AContext);
  void ServerExecute(net::TIdContext& AContext);
  void ServerDisconnect(net::TIdContext& AContext);

  // The facts of a line reported now, on the connection's thread.
  static TLineFacts Now(const net::TIdContext& AContext);
  void AddLog(const std::string& text, const TLineFacts& facts) { FSink.AddLog(text, facts); }
  void SetPanel(int panel, const std::string& text) { FSink.SetPanel(panel, text); }
  void RepaintStatusBar() { FSink.RepaintStatusBar(); }

  TReportSink& FSink;
  std::atomic<bool> FEchoMode{false};
  // Last, so that it goes first: its stop waits for the handlers, which use the above.
  net::TIdTCPServer FServer;
};

}  // namespace vornapax::listener
