// The probe client: one blocking IPv4 TCP connection at a time, no time-out of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/socket.h"

namespace vornapax::net {

/// The IPv4 address (host byte order) that host names without asking the resolver:
/// exactly four decimal numbers 0..255 of one to three digits joined by dots (leading
/// zeros count as decimal, "010" is 10), or "localhost" in any letter case. No value
/// means the resolver must be asked. Pure.
std::optional<std::uint32_t> HostRuleAddress(std::string_view host);

class TIdTCPClient;

/// The client's connection as the probes reach it.
class TIdClientIOHandler {
 public:
  /// Hands text and CR LF to the connection in one piece; the rest follows if the
  /// system takes only part. Throws EIdSocketError.
  void WriteLn(std::string_view text);

 private:
  friend class TIdTCPClient;
  explicit TIdClientIOHandler(TIdTCPClient& client) : FClient(client) {}
  TIdTCPClient& FClient;
};

class TIdTCPClient {
 public:
  TIdTCPClient();
  ~TIdTCPClient();  ///< closes a connection that is still open
  TIdTCPClient(const TIdTCPClient&) = delete;
  TIdTCPClient& operator=(const TIdTCPClient&) = delete;

  std::string Host;      ///< as typed: no trimming, no parsing
  std::int32_t Port = 0;

  /// Connects to Host:Port (IPv4). Throws EIdAlreadyConnected, EIdSocketError, or a
  /// std::runtime_error with an empty message for an empty Host or Port 0.
  void Connect();
  TIdClientIOHandler& IOHandler() { return FIOHandler; }
  /// Takes in and drops what the peer sent, then shuts down and closes. Throws
  /// EIdSocketError (after closing all the same) when the peer had reset the connection.
  void Disconnect();
  bool HasConnection() const { return FSocket.Valid(); }

 private:
  friend class TIdClientIOHandler;
  TSocket FSocket;
  TIdClientIOHandler FIOHandler{*this};
};

}  // namespace vornapax::net
