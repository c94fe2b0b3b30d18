// A plain blocking TCP client for tests, on loopback only. Reads take a pump that runs
// while they wait, so a test on the UI thread keeps carrying out the listener's
// hand-overs (otherwise the listener would wait for the UI thread and the test for it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vornapax::test {

using TPump = std::function<void()>;

/// Waits until done() holds or timeoutMs pass, running pump (if any) between looks.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs, const TPump& pump = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (pump) {
      pump();
    } else {
      ::usleep(1000);
    }
  }
  return true;
}

class TLoopbackClient {
 public:
  /// Connects to 127.0.0.1:port, or [::1]:port with v6; Error() tells errno on failure.
  explicit TLoopbackClient(std::uint16_t port, bool v6 = false) {
    FFd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int result;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(port);
      result = ::connect(FFd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      result = ::connect(FFd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    if (result != 0) {
      FError = errno;
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TLoopbackClient() { Close(); }
  TLoopbackClient(const TLoopbackClient&) = delete;
  TLoopbackClient& operator=(const TLoopbackClient&) = delete;

  bool Connected() const { return FFd >= 0; }
  int Error() const { return FError; }
  int Fd() const { return FFd; }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void ShutdownSend() { ::shutdown(FFd, SHUT_WR); }

  /// Everything until the end of the stream. EndOfStream() is false after a time-out;
  /// WasReset() tells a reset from a clean end.
  std::string ReadToEnd(int timeoutMs = 5000, const TPump& pump = {}) {
    std::string bytes;
    FEnded = FReset = false;
    WaitUntil([&] { return ReadSome(bytes); }, timeoutMs, pump);
    return bytes;
  }
  /// Reads what arrives until count bytes are there or the stream ends.
  std::string ReadCount(std::size_t count, int timeoutMs = 5000, const TPump& pump = {}) {
    std::string bytes;
    FEnded = FReset = false;
    WaitUntil([&] { return ReadSome(bytes) || bytes.size() >= count; }, timeoutMs, pump);
    return bytes;
  }
  bool EndOfStream() const { return FEnded; }
  bool WasReset() const { return FReset; }
  /// Whether the peer has closed or reset the connection by now, without waiting.
  bool PeerGone() {
    std::string scratch;
    ReadSome(scratch);
    return FEnded;
  }

  /// Closes with a reset instead of a clean end.
  void Reset() {
    linger l{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  // Takes in what is there without blocking long; true once the stream has ended.
  bool ReadSome(std::string& bytes) {
    if (FFd < 0 || FEnded) return true;
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, 1) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(FFd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
      return false;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    FEnded = true;
    FReset = n < 0;
    return true;
  }

  int FFd = -1;
  int FError = 0;
  bool FEnded = false;
  bool FReset = false;
};

/// A port on which nothing listens right now (bound to 0, read back, released).
inline std::uint16_t UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace vornapax::test
