// One accepted connection's reading and writing, on blocking POSIX calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net/line_rule.h"
#include "platform/net/socket.h"

namespace vornapax::net {

/// Owned by the connection's context and used by the connection's thread alone, except
/// for Shutdown(), which a stopping listener calls from its own thread.
class TIdIOHandler {
 public:
  explicit TIdIOHandler(TSocket socket) : FSocket(std::move(socket)) {}

  /// The next line, without its LF or CR LF. Blocks until a whole line has arrived.
  /// Throws EIdReadLnMaxLineLengthExceeded, EIdConnClosedGracefully (the peer closed, a
  /// partial line is lost) or EIdSocketError.
  std::string ReadLn();
  /// Drops every received byte not read yet: the buffered ones and those the system
  /// holds for the socket, without waiting.
  void DiscardAll();
  /// Hands every byte to the system before it returns; an empty text sends nothing.
  void Write(std::string_view text);
  void WriteLn(std::string_view text);
  /// Shuts the sending side down and then takes in what the peer still sends, for a
  /// short while, so that the system never answers unread data with a reset that
  /// could overtake the bytes just written. The descriptor is released with the context.
  void Close();
  /// Whether the line handler should run again: not closed by us, and either bytes are
  /// waiting or the peer has not closed its side.
  bool CheckConnected();
  /// Wakes a read, write or close that blocks on this connection (from any thread).
  void Shutdown() noexcept;

  int Fd() const noexcept { return FSocket.Fd(); }
  bool ClosedByUs() const noexcept { return FClosed; }

 private:
  std::size_t Receive(bool wait);  // bytes appended to the buffer; 0 when the peer closed
  std::string_view Unread() const { return std::string_view(FInput).substr(FStart); }

  TSocket FSocket;
  std::string FInput;      // received bytes; those before FStart are already read
  std::size_t FStart = 0;
  bool FClosed = false;
  bool FPeerClosed = false;
};

}  // namespace vornapax::net
