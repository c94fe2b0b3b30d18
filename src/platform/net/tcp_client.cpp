#include "platform/net/tcp_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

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

std::uint32_t ResolveHost(const std::string& host) {
  if (const std::optional<std::uint32_t> address = HostRuleAddress(host)) return *address;
  // A name with a NUL byte would reach the resolver cut short, as another name.
  if (host.find('\0') != std::string::npos) {
    throw EIdSocketError(WinsockNumberFromResolver(EAI_NONAME, 0));
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0) throw EIdSocketError(WinsockNumberFromResolver(result, errno));
  sockaddr_in first{};
  const bool usable = found != nullptr && found->ai_family == AF_INET &&
                      found->ai_addrlen >= sizeof first;
  // Copied rather than cast: ai_addr promises only the alignment of a sockaddr.
  if (usable) std::memcpy(&first, found->ai_addr, sizeof first);
  ::freeaddrinfo(found);
  if (!usable) throw EIdSocketError(WinsockNumberFromResolver(EAI_FAIL, 0));
  return ntohl(first.sin_addr.s_addr);
}

/// A blocking connect. A signal interrupts only the wait: the system goes on with the
/// connection, so the outcome is awaited with poll and read from SO_ERROR.
void ConnectBlocking(int fd, const sockaddr_in& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
  if (errno != EINTR) ThrowErrno(errno);
  pollfd waitFor{fd, POLLOUT, 0};
  while (::poll(&waitFor, 1, -1) < 0) {
    if (errno != EINTR) ThrowErrno(errno);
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

  TSocket pending(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));  // closed on any failure
  if (!pending.Valid()) ThrowErrno(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port is a 32-bit number as typed; the wire takes its low 16 bits.
  address.sin_port = htons(static_cast<std::uint16_t>(static_cast<std::uint32_t>(Port) & 0xFFFFu));
  address.sin_addr.s_addr = htonl(ResolveHost(Host));
  ConnectBlocking(pending.Fd(), address);
  FSocket = std::move(pending);
}

void TIdTCPClient::Disconnect() {
  if (!FSocket.Valid()) return;
  const TExamined examined = ExamineWithoutWaiting(FSocket.Fd());
  if (examined.State != TPeerState::Failed) ::shutdown(FSocket.Fd(), SHUT_WR);
  FSocket.Close();
  if (examined.State == TPeerState::Failed) ThrowErrno(examined.Error);
}

}  // namespace vornapax::net
