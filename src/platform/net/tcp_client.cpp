#include "platform/net/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/net/socket.h"
#include "platform/net/socket_error.h"

namespace vornapax::net {

namespace {

[[noreturn]] void ThrowErrno(int errnoValue) {
  throw EIdSocketError(WinsockNumberFromErrno(errnoValue));
}

enum class TPeerState { Open, Closed, Failed };

struct TExamined {
  TPeerState State;
  int Error;  ///< errno of the failure (Failed only)
};

/// Takes in and drops whatever the peer sent, without waiting, and tells how the
/// connection stands. Dropping it matters: a socket closed with unread bytes sends a
/// reset instead of an orderly close.
TExamined ExamineWithoutWaiting(int fd) {
  char scratch[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got == 0) return {TPeerState::Closed, 0};
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) return {TPeerState::Open, 0};
    return {TPeerState::Failed, error};
  }
}

TPeerAddress IPv4Address(std::uint32_t hostOrder) {
  TPeerAddress peer;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(hostOrder);
  std::memcpy(&peer.Address, &address, sizeof address);
  peer.Length = sizeof address;
  return peer;
}

/// The interface index a zone names: an interface of this machine by its name, or a
/// number. No value when it is neither.
std::optional<std::uint32_t> ZoneIndex(const std::string& zone) {
  if (const unsigned index = ::if_nametoindex(zone.c_str()); index != 0) return index;
  std::uint64_t number = 0;
  for (const char c : zone) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

TPeerAddress IPv6Address(const TIPv6Literal& literal) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  std::memcpy(&address.sin6_addr, literal.Bytes.data(), literal.Bytes.size());
  if (!literal.Zone.empty()) {
    const std::optional<std::uint32_t> index = ZoneIndex(literal.Zone);
    // An address in a zone this machine does not have: no such host here.
    if (!index) throw EIdSocketError(WinsockNumberFromResolver(EAI_NONAME, 0));
    address.sin6_scope_id = *index;
  }
  TPeerAddress peer;
  std::memcpy(&peer.Address, &address, sizeof address);
  peer.Length = sizeof address;
  return peer;
}

void SetPort(TPeerAddress& peer, std::int32_t port) {
  // Port is a 32-bit number as typed; the wire takes its low 16 bits.
  const std::uint16_t wire =
      htons(static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu));
  static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));
  std::memcpy(reinterpret_cast<char*>(&peer.Address) + offsetof(sockaddr_in, sin_port), &wire,
              sizeof wire);
}

/// A connect that gives up after timeout, on a non-blocking socket. A signal interrupts
/// only the wait, which goes on until the same deadline; the outcome is read from
/// SO_ERROR.
void ConnectWithin(int fd, const TPeerAddress& peer, std::chrono::milliseconds timeout) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer.Address), peer.Length) == 0) return;
  if (errno != EINPROGRESS && errno != EINTR) ThrowErrno(errno);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd waitFor{fd, POLLOUT, 0};
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) ThrowErrno(ETIMEDOUT);
    const int ready = ::poll(&waitFor, 1, static_cast<int>(left.count()));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) ThrowErrno(errno);
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) ThrowErrno(errno);
  if (error != 0) ThrowErrno(error);
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// Exactly four decimal numbers 0..255 of one to three digits, joined by dots. Unlike
/// inet_aton, no octal, no hexadecimal, no shortened forms, and nothing after.
std::optional<std::uint32_t> DottedQuad(std::string_view host) {
  std::uint32_t address = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == host.size() || host[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    std::uint32_t value = 0;
    while (at < host.size() && at - start < 3 && IsDecimalDigit(host[at])) {
      value = value * 10 + static_cast<std::uint32_t>(host[at] - '0');
      ++at;
    }
    if (at == start || value > 255) return std::nullopt;
    address = (address << 8) | value;
  }
  if (at != host.size()) return std::nullopt;
  return address;
}

/// The first address of family that getaddrinfo() finds for name, as long as it takes.
TLookupAnswer AskResolver(const std::string& name, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  TLookupAnswer answer;
  answer.Result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (answer.Result != 0) {
    answer.Errno = errno;
    return answer;
  }
  if (found != nullptr && found->ai_family == family &&
      found->ai_addrlen <= sizeof answer.First.Address) {
    // Copied rather than cast: ai_addr promises only the alignment of a sockaddr.
    std::memcpy(&answer.First.Address, found->ai_addr, found->ai_addrlen);
    answer.First.Length = found->ai_addrlen;
  } else {
    answer.Result = EAI_FAIL;
  }
  ::freeaddrinfo(found);
  return answer;
}

/// One question to the resolver, shared by the caller and the thread that asks it.
struct TPendingLookup {
  std::mutex Mutex;
  std::condition_variable Answered;
  bool Done = false;
  TLookupAnswer Answer;
};

}  // namespace

std::optional<std::uint32_t> HostRuleAddress(std::string_view host) {
  if (const std::optional<std::uint32_t> address = DottedQuad(host)) return address;
  constexpr std::string_view LocalName = "LOCALHOST";
  if (host.size() != LocalName.size()) return std::nullopt;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (AsciiUpper(host[i]) != LocalName[i]) return std::nullopt;
  }
  return INADDR_LOOPBACK;
}

std::optional<TIPv6Literal> HostRuleIPv6(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string_view address = host;
  std::string_view zone;
  if (const std::size_t percent = host.find('%'); percent != std::string_view::npos) {
    address = host.substr(0, percent);
    zone = host.substr(percent + 1);
    // A zone is handed to the system as a C string: a NUL would cut it to another one.
    if (zone.empty() || zone.find('\0') != std::string_view::npos) return std::nullopt;
  }
  // inet_pton reads a C string; the longest address text is 45 characters.
  if (address.size() >= INET6_ADDRSTRLEN || address.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string text(address);
  TIPv6Literal literal;
  if (::inet_pton(AF_INET6, text.c_str(), literal.Bytes.data()) != 1) return std::nullopt;
  literal.Zone = std::string(zone);
  return literal;
}

TLookupAnswer SystemLookup(const std::string& name, int family, TLookupDeadline deadline) {
  if (std::chrono::steady_clock::now() >= deadline) return {EAI_AGAIN, 0, {}};
  // getaddrinfo() cannot be called off: past the deadline the asking thread is left to
  // finish alone, and the answer it leaves here is freed by whichever side lets go last.
  const auto pending = std::make_shared<TPendingLookup>();
  try {
    std::thread([pending, name, family] {
      TLookupAnswer answer = AskResolver(name, family);
      const std::lock_guard lock(pending->Mutex);
      pending->Answer = answer;
      pending->Done = true;
      pending->Answered.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: asked here, the question waits for the resolver's own end.
    return AskResolver(name, family);
  }
  std::unique_lock lock(pending->Mutex);
  if (!pending->Answered.wait_until(lock, deadline, [&] { return pending->Done; })) {
    return {EAI_AGAIN, 0, {}};  // what the resolver says of a name server that is silent
  }
  return pending->Answer;
}

void TIdClientIOHandler::WriteLn(std::string_view text) {
  if (!FClient.FSocket.Valid()) ThrowErrno(ENOTCONN);
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  // A failure leaves the connection held: the next Connect examines it and drops it
  // when it is dead.
  SendAll(FClient.FSocket.Fd(), line);
}

TIdTCPClient::TIdTCPClient() = default;

TIdTCPClient::~TIdTCPClient() = default;

void TIdTCPClient::Connect() {
  if (FSocket.Valid()) {
    // Still held, as after a failed write. Closed or reset by the peer alike, it is of
    // no more use and gives way to the new connection; only a live one is an error.
    if (ExamineWithoutWaiting(FSocket.Fd()).State == TPeerState::Open) throw EIdAlreadyConnected();
    FSocket.Close();
  }
  if (Host.empty()) throw std::runtime_error("");
  if (Port == 0) throw std::runtime_error("");

  TPeerAddress peer = Resolve();
  SetPort(peer, Port);
  // Non-blocking only while it connects; closed on any failure.
  TSocket pending(::socket(peer.Address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!pending.Valid()) ThrowErrno(errno);
  ConnectWithin(pending.Fd(), peer, Timeout);
  const int flags = ::fcntl(pending.Fd(), F_GETFL);
  if (flags < 0 || ::fcntl(pending.Fd(), F_SETFL, flags & ~O_NONBLOCK) < 0) ThrowErrno(errno);
  FSocket = std::move(pending);
}

TPeerAddress TIdTCPClient::Resolve() const {
  if (const std::optional<std::uint32_t> address = HostRuleAddress(Host))
    return IPv4Address(*address);
  if (const std::optional<TIPv6Literal> literal = HostRuleIPv6(Host)) return IPv6Address(*literal);
  // A name with a NUL byte would reach the resolver cut short, as another name.
  if (Host.find('\0') != std::string::npos) {
    throw EIdSocketError(WinsockNumberFromResolver(EAI_NONAME, 0));
  }
  // One deadline for both lookups: the IPv6 one has what the IPv4 one left.
  const TLookupDeadline deadline = std::chrono::steady_clock::now() + Timeout;
  const TLookupAnswer v4 = Lookup(Host, AF_INET, deadline);
  if (v4.Result == 0) return v4.First;
  // A name without an IPv4 address is reached at its IPv6 address, and so is one whose
  // IPv4 lookup could not be answered (no name server reachable or answering): a name of
  // the machine's own, an IPv6-only line in /etc/hosts, needs no name server. When both
  // fail, the failure is the IPv4 lookup's.
  const TLookupAnswer v6 = Lookup(Host, AF_INET6, deadline);
  if (v6.Result == 0) return v6.First;
  throw EIdSocketError(WinsockNumberFromResolver(v4.Result, v4.Errno));
}

void TIdTCPClient::Disconnect() {
  if (!FSocket.Valid()) return;
  const TExamined examined = ExamineWithoutWaiting(FSocket.Fd());
  if (examined.State != TPeerState::Failed) ::shutdown(FSocket.Fd(), SHUT_WR);
  FSocket.Close();
  if (examined.State == TPeerState::Failed) ThrowErrno(examined.Error);
}

}  // namespace vornapax::net
