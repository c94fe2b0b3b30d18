// One accepted connection's reading and writing, on blocking POSIX calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/net/line_rule.h"
#include "platform/net/socket.h"

namespace vornapax::net {

/// The wall clock, in milliseconds since the epoch.
std::int64_t NowMsecs() noexcept;

/// Owned by the connection's context and used by the connection's thread alone, except
/// for Shutdown(), which a stopping listener calls from its own thread.
///
/// Before each step that the peer can see (a write, a close) it calls onFlush: that is
/// where what the handlers reported so far is brought to the screen, so that the peer
/// never gets ahead of the log. Before a read that has to wait for the peer it calls
/// onFlushNoWait, so that what was reported shows while it waits. A failure of either
/// fails the step, which is then not taken.
class TIdIOHandler {
 public:
  explicit TIdIOHandler(TSocket socket, std::function<void()> onFlush = {},
                        std::function<void()> onFlushNoWait = {})
      : FSocket(std::move(socket)),
        FOnFlush(std::move(onFlush)),
        FOnFlushNoWait(std::move(onFlushNoWait)) {}

  /// The next line, without its LF or CR LF. Blocks until a whole line has arrived
  /// (flushing without waiting first when nothing has).
  /// Throws EIdReadLnMaxLineLengthExceeded, EIdConnClosedGracefully (the peer closed, a
  /// partial line is lost) or EIdSocketError.
  std::string ReadLn();
  /// The bytes of the line ReadLn returned last, as they came, its line end (LF or
  /// CR LF) included; valid until the next read.
  std::string_view LineBytes() const noexcept { return FLineBytes; }
  /// When the bytes that brought that line's line end were received (NowMsecs).
  std::int64_t LineTime() const noexcept { return FLineTime; }
  /// Drops every received byte not read yet: the buffered ones and those the system
  /// holds for the socket, without waiting.
  void DiscardAll();
  /// Flushes, then hands every byte to the system before it returns; an empty text
  /// sends nothing.
  void Write(std::string_view text);
  void WriteLn(std::string_view text);
  /// Flushes, shuts the sending side down and then takes in what the peer still sends,
  /// for a short while, so that the system never answers unread data with a reset that
  /// could overtake the bytes just written. The descriptor is released with the context.
  void Close();
  /// Whether the line handler should run again: not closed by us, and either bytes are
  /// waiting or the peer has not closed its side.
  bool CheckConnected();
  /// Wakes a read, write or close that blocks on this connection (from any thread).
  void Shutdown() noexcept;

  int Fd() const noexcept { return FSocket.Fd(); }

 private:
  std::size_t Receive(bool wait);  // bytes appended to the buffer; 0 when the peer closed
  std::string_view Unread() const { return std::string_view(FInput).substr(FStart); }

  void Flush() const {
    if (FOnFlush) FOnFlush();
  }

  TSocket FSocket;
  std::function<void()> FOnFlush;
  std::function<void()> FOnFlushNoWait;
  std::string FInput;  // received bytes; those before FStart are already read
  std::size_t FStart = 0;
  std::int64_t FReceivedAt = 0;  // when the last bytes were received
  std::string_view FLineBytes;   // in FInput
  std::int64_t FLineTime = 0;
  bool FClosed = false;
  bool FPeerClosed = false;
};

}  // namespace vornapax::net
