// The probe client: one blocking TCP connection at a time, to an IPv4 or an IPv6
// address, with a lookup and a connect that each give up after ConnectTimeout.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/socket.h"

namespace vornapax::net {

/// How long a connect waits for the peer's answer before it fails with "Connection
/// timed out." (10060): as long as Windows waits for a peer that does not answer,
/// where Linux by itself would wait about two minutes. The lookups of a host name, the
/// IPv4 and the IPv6 one together, wait as long for the resolver before the connect.
inline constexpr std::chrono::milliseconds ConnectTimeout{21000};

/// The IPv4 address (host byte order) that host names without asking the resolver:
/// exactly four decimal numbers 0..255 of one to three digits joined by dots (leading
/// zeros count as decimal, "010" is 10), or "localhost" in any letter case. No value
/// means the host is not such an address. Pure.
std::optional<std::uint32_t> HostRuleAddress(std::string_view host);

/// An IPv6 address as the host word gives it.
struct TIPv6Literal {
  std::array<std::uint8_t, 16> Bytes{};  ///< network byte order
  std::string Zone;                      ///< the text after "%"; empty without one
  bool operator==(const TIPv6Literal&) const = default;
};

/// The IPv6 address that host names without asking the resolver: an address in one of
/// the text forms of RFC 4291 (eight groups of one to four hexadecimal digits, "::" for
/// a run of zero groups, the last two groups optionally as a dotted quad), optionally
/// followed by "%" and a zone of one or more bytes, the whole optionally in square
/// brackets. No value means the host is not such an address. Pure.
std::optional<TIPv6Literal> HostRuleIPv6(std::string_view host);

/// An address the client connects to (IPv4 or IPv6; the port is not read).
struct TPeerAddress {
  sockaddr_storage Address{};
  socklen_t Length = 0;
};

/// One question to the resolver, for one address family (AF_INET or AF_INET6): the
/// first address of its answer, or why there is none.
struct TLookupAnswer {
  int Result = 0;  ///< 0, or the getaddrinfo() result (EAI_*)
  int Errno = 0;   ///< errno at the failure, read for EAI_SYSTEM
  TPeerAddress First;
};
using TLookupDeadline = std::chrono::steady_clock::time_point;
/// Answers by the deadline: a question still open then fails with EAI_AGAIN.
using TLookup =
    std::function<TLookupAnswer(const std::string& name, int family, TLookupDeadline deadline)>;

/// The system's resolver (getaddrinfo), asked on a thread of its own so that the caller
/// stops waiting at the deadline; an unanswered question is left to end by itself. An
/// answer whose first address is not of the family asked for counts as a failure
/// (EAI_FAIL).
TLookupAnswer SystemLookup(const std::string& name, int family, TLookupDeadline deadline);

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

  std::string Host;  ///< as typed: no trimming, no parsing
  std::int32_t Port = 0;
  /// How host names are looked up; a test may put a resolver of its own here.
  TLookup Lookup = SystemLookup;
  /// How long the lookups of a name may take together, and then the connect; a test
  /// may shorten it.
  std::chrono::milliseconds Timeout = ConnectTimeout;

  /// Connects to Host:Port. Host is a dotted IPv4 address, "localhost" (127.0.0.1), an
  /// IPv6 address (HostRuleIPv6; its zone an interface name or number), or a name: its
  /// first IPv4 address, or else its first IPv6 address (a name without any IPv4
  /// address, or one whose IPv4 lookup failed); when both lookups fail, the failure is
  /// the IPv4 lookup's. Throws EIdAlreadyConnected, EIdSocketError (10060 once Timeout
  /// has passed without an answer), or a std::runtime_error with an empty message for
  /// an empty Host or Port 0.
  void Connect();
  TIdClientIOHandler& IOHandler() { return FIOHandler; }
  /// Takes in and drops what the peer sent, then shuts down and closes. Throws
  /// EIdSocketError (after closing all the same) when the peer had reset the connection.
  void Disconnect();
  bool HasConnection() const { return FSocket.Valid(); }

 private:
  friend class TIdClientIOHandler;
  TPeerAddress Resolve() const;
  TSocket FSocket;
  TIdClientIOHandler FIOHandler{*this};
};

}  // namespace vornapax::net
