// The tests' kit for talking to a listener, or standing in for a peer, on loopback only:
// bounded waits, clients, listening peers, a port that refuses, and the listener's HTTP
// reply as a client must receive it. No Qt here (support/pump.h adds the event loop).
//
// Every wait is bounded: a connect, a read and a write give up after their time, so a
// fault fails a test instead of hanging it. Reads take a pump that runs while they wait,
// so a test on the UI thread keeps carrying out the listener's hand-overs (otherwise the
// listener would wait for the UI thread and the test for it).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace vornapax::test {

/// The listener's answer to the empty line that ends a request header, byte for byte.
inline const std::string Reply =
    "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nHost: localhost\r\n"
    "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n";

/// The bound on a connect, and on each blocking read or write of a connection.
inline constexpr int ConnectionTimeoutMs = 10000;
/// How long a connection, or bytes, that must not come are given to show up anyway.
inline constexpr int AbsenceMs = 200;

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

/// Whether one of events (or an error or hang-up) comes on fd within waitMs.
inline bool PollFor(int fd, short events, int waitMs) {
  pollfd entry{fd, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, waitMs);
  } while (ready < 0 && errno == EINTR);
  return ready == 1;
}

inline sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

inline sockaddr_in6 LoopbackAddress6(std::uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(port);
  return a;
}

/// 127.0.0.1:port, or [::1]:port with v6, as bind() and connect() take it.
class TLoopbackEndpoint {
 public:
  TLoopbackEndpoint(std::uint16_t port, bool v6)
      : FV4(LoopbackAddress(port)), FV6(LoopbackAddress6(port)), FIsV6(v6) {}
  const sockaddr* Address() const {
    return FIsV6 ? reinterpret_cast<const sockaddr*>(&FV6)
                 : reinterpret_cast<const sockaddr*>(&FV4);
  }
  socklen_t Length() const { return FIsV6 ? sizeof FV6 : sizeof FV4; }

 private:
  sockaddr_in FV4;
  sockaddr_in6 FV6;
  bool FIsV6;
};

/// The local port of a bound socket (IPv4 or IPv6); 0 if it has none.
inline std::uint16_t LocalPort(int fd) {
  sockaddr_in6 a{};
  socklen_t length = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  // sin_port and sin6_port lie at the same offset.
  return ntohs(a.sin6_port);
}

/// Every blocking read and write on fd gives up after timeoutMs.
inline void SetTimeouts(int fd, int timeoutMs) {
  const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

/// Connects the TCP socket fd, one made beforehand (IPv6 with v6), to 127.0.0.1:port or
/// [::1]:port within timeoutMs; its reads and writes give up after timeoutMs from then
/// on. False with errno set if the connection was refused or did not come about in time
/// (ETIMEDOUT). It makes no descriptor, so it serves where none may be left.
inline bool ConnectSocket(int fd, std::uint16_t port, bool v6 = false,
                          int timeoutMs = ConnectionTimeoutMs) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  const TLoopbackEndpoint to(port, v6);
  int error = ::connect(fd, to.Address(), to.Length()) == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    // A full listen queue drops the handshake, and the system would retry for minutes.
    error = ETIMEDOUT;
    socklen_t length = sizeof error;
    if (PollFor(fd, POLLOUT, timeoutMs)) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  }
  ::fcntl(fd, F_SETFL, flags);
  if (error != 0) {
    errno = error;
    return false;
  }
  SetTimeouts(fd, timeoutMs);
  return true;
}

/// A blocking TCP socket connected to 127.0.0.1:port, or [::1]:port with v6, as
/// ConnectSocket connects it; -1 with errno set if it did not connect.
inline int Connect(std::uint16_t port, bool v6 = false, int timeoutMs = ConnectionTimeoutMs) {
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ConnectSocket(fd, port, v6, timeoutMs)) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

/// Writes all of bytes unless the connection fails or a write times out.
inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class TEnd { Clean, Reset, TimedOut };

/// Blocking reads until the stream ends, appended to bytes; for a socket from Connect,
/// whose reads time out.
inline TEnd ReadToEnd(int fd, std::string& bytes) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return TEnd::Clean;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? TEnd::TimedOut : TEnd::Reset;
  }
}

/// Closes fd with a reset instead of an orderly end.
inline void ResetAndClose(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

/// One end of a connection: a client's, or one a listener accepted. Reads wait without
/// blocking the caller's pump.
class TLoopbackConnection {
 public:
  explicit TLoopbackConnection(int fd = -1) noexcept : FFd(fd) {}
  ~TLoopbackConnection() { Close(); }
  TLoopbackConnection(TLoopbackConnection&& other) noexcept
      : FFd(std::exchange(other.FFd, -1)), FEnded(other.FEnded), FReadError(other.FReadError) {}
  TLoopbackConnection& operator=(TLoopbackConnection&&) = delete;
  TLoopbackConnection(const TLoopbackConnection&) = delete;
  TLoopbackConnection& operator=(const TLoopbackConnection&) = delete;

  bool Valid() const { return FFd >= 0; }
  int Fd() const { return FFd; }

  /// Whether all of bytes went out.
  bool Send(std::string_view bytes) { return FFd >= 0 && SendAll(FFd, bytes); }
  void ShutdownSend() { ::shutdown(FFd, SHUT_WR); }

  /// Everything until the end of the stream. EndOfStream() is false after a time-out;
  /// WasReset() tells a reset from a clean end.
  std::string ReadToEnd(int timeoutMs = 5000, const TPump& pump = {}) {
    return ReadUntil([](const std::string&) { return false; }, timeoutMs, pump);
  }
  /// Reads what arrives until count bytes are there or the stream ends.
  std::string ReadCount(std::size_t count, int timeoutMs = 5000, const TPump& pump = {}) {
    return ReadUntil([count](const std::string& bytes) { return bytes.size() >= count; }, timeoutMs,
                     pump);
  }
  /// The stream ended, cleanly or with a failure, during the last read.
  bool EndOfStream() const { return FEnded; }
  bool WasReset() const { return FReadError != 0; }
  /// errno of the read that failed (ECONNRESET for a reset); 0 after a clean end.
  int ReadError() const { return FReadError; }
  /// Whether the peer has closed or reset the connection by now, without waiting.
  bool PeerGone() {
    std::string scratch;
    return TakeIn(scratch, 0);
  }

  /// Closes with a reset instead of a clean end.
  void Reset() {
    if (FFd >= 0) ResetAndClose(FFd);
    FFd = -1;
  }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  std::string ReadUntil(const std::function<bool(const std::string&)>& enough, int timeoutMs,
                        const TPump& pump) {
    std::string bytes;
    FEnded = false;
    FReadError = 0;
    // Without a pump, the poll in TakeIn is the wait between looks.
    const TPump between = pump ? pump : [] {};
    WaitUntil([&] { return TakeIn(bytes, pump ? 1 : 10) || enough(bytes); }, timeoutMs, between);
    return bytes;
  }

  // Takes in what arrives within waitMs without blocking longer; true once the stream
  // has ended.
  bool TakeIn(std::string& bytes, int waitMs) {
    if (FFd < 0 || FEnded) return true;
    if (!PollFor(FFd, POLLIN, waitMs)) return false;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(FFd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        bytes.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      FEnded = true;
      FReadError = n < 0 ? errno : 0;
      return true;
    }
  }

  int FFd;
  bool FEnded = false;
  int FReadError = 0;
};

/// A client connected to 127.0.0.1:port, or [::1]:port with v6, when it is made.
class TLoopbackClient : public TLoopbackConnection {
 public:
  explicit TLoopbackClient(std::uint16_t port, bool v6 = false)
      : TLoopbackConnection(Connect(port, v6)), FError(Valid() ? 0 : errno) {}

  bool Connected() const { return Valid(); }
  /// errno of the failed connect (ECONNREFUSED, ETIMEDOUT ...); 0 when connected.
  int Error() const { return FError; }

 private:
  int FError;
};

/// A socket bound to 127.0.0.1, or ::1 with v6, on port or, when port is 0, on one of
/// the system's choice; listening unless told otherwise. -1 if it could not be made.
inline int BoundLoopbackSocket(bool listening, bool v6 = false, std::uint16_t port = 0) {
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const TLoopbackEndpoint at(port, v6);
  if (fd >= 0 && ::bind(fd, at.Address(), at.Length()) == 0 &&
      (!listening || ::listen(fd, 64) == 0)) {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

/// A loopback port held for as long as this lives by a socket of ours that
/// BoundLoopbackSocket made. Port() is 0 if the socket could not be made.
class TLoopbackPort {
 public:
  TLoopbackPort(bool listening, bool v6, std::uint16_t port)
      : FFd(BoundLoopbackSocket(listening, v6, port)), FPort(LocalPort(FFd)) {}
  ~TLoopbackPort() {
    if (FFd >= 0) ::close(FFd);
  }
  TLoopbackPort(const TLoopbackPort&) = delete;
  TLoopbackPort& operator=(const TLoopbackPort&) = delete;

  std::uint16_t Port() const { return FPort; }

 protected:
  int Fd() const { return FFd; }

 private:
  int FFd;
  std::uint16_t FPort;
};

/// A listening socket on 127.0.0.1, or ::1 with v6, that accepts only when asked to:
/// the system completes a connection before anybody accepts it. On port, or on one the
/// system picks when that is 0.
class TLoopbackListener : public TLoopbackPort {
 public:
  explicit TLoopbackListener(bool v6 = false, std::uint16_t port = 0)
      : TLoopbackPort(true, v6, port) {}

  /// The next connection if one arrives within waitMs (an invalid one if not); its
  /// blocking reads and writes time out.
  TLoopbackConnection Accept(int waitMs) {
    if (!PollFor(Fd(), POLLIN, waitMs)) return TLoopbackConnection();
    const int fd = ::accept4(Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) SetTimeouts(fd, ConnectionTimeoutMs);
    return TLoopbackConnection(fd);
  }
  bool HasPendingConnection(int waitMs) { return PollFor(Fd(), POLLIN, waitMs); }
};

/// A port on 127.0.0.1, or ::1 with v6, that refuses every connection for as long as
/// this lives: a socket holds it bound without listening, so no other socket can take
/// it meanwhile.
class TRefusingPort : public TLoopbackPort {
 public:
  explicit TRefusingPort(bool v6 = false) : TLoopbackPort(false, v6, 0) {}
};

/// A port for a listener that must be given a number (not 0): one that is free on all
/// IPv4 and IPv6 addresses now and lies below the system's range of ephemeral ports.
/// The system hands out a port from that range to every socket that binds port 0 or
/// connects unbound, so only a program that asks for this very port could take it
/// before the listener binds it. 0 if none is free.
inline std::uint16_t FreePortBelowTheEphemeralRange() {
  int first = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first;
  for (int port = first - 1; port >= 1024 && port > first - 1000; --port) {
    const auto candidate = static_cast<std::uint16_t>(port);
    bool free = true;
    for (const int family : {AF_INET, AF_INET6}) {
      const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;  // no IPv6 here
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(candidate);
      sockaddr_in6 a6{};
      a6.sin6_family = AF_INET6;
      a6.sin6_port = htons(candidate);
      const int bound = family == AF_INET
                            ? ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a)
                            : ::bind(fd, reinterpret_cast<const sockaddr*>(&a6), sizeof a6);
      free = free && bound == 0;
      ::close(fd);
    }
    if (free) return candidate;
  }
  return 0;
}

/// What a TLoopbackPeer does with the connection it accepts.
enum class TPeerAct {
  Read,           ///< reads to the end of the stream
  ReadWhenTold,   ///< reads to the end once told to, so that the client's writes wait
  GreetThenRead,  ///< writes PeerGreeting at once, then reads to the end
  Close,          ///< closes in order when told to end
  Reset,          ///< closes with a reset when told to end
};

inline constexpr std::string_view PeerGreeting = "220 ready\r\n";

/// What a TLoopbackPeer saw of its connection.
struct TPeerSaw {
  bool Accepted = false;
  bool Greeted = false;  ///< a greeter only: the whole greeting went out
  std::string Received;
  bool EndOfStream = false;  ///< an orderly end, not a reset and not a time-out
  int ReadError = 0;
  bool ResetAfterEnd = false;  ///< a greeter only: the orderly end was followed by a reset
};

/// The other end of a client under test: on a thread of its own it accepts one
/// connection within 5 s, on 127.0.0.1 (::1 with v6) and a port the system picked, and
/// acts as told.
class TLoopbackPeer {
 public:
  static constexpr int AcceptMs = 5000;
  /// How long a read waits for the client's end.
  static constexpr int ReadMs = 20000;
  /// How long a told act waits to be told.
  static constexpr int TellMs = 5000;
  /// How long a greeter waits after the client's end for a reset that would follow it.
  static constexpr int ResetMs = AbsenceMs;

  explicit TLoopbackPeer(TPeerAct act, bool v6 = false)
      : FListener(v6), FThread([this, act] { Serve(act); }) {}
  ~TLoopbackPeer() {
    End();
    Finish();
  }
  TLoopbackPeer(const TLoopbackPeer&) = delete;
  TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

  std::uint16_t Port() const { return FListener.Port(); }
  /// Waits for the peer to be done; what it saw is stable from then on.
  const TPeerSaw& Finish() {
    if (FThread.joinable()) FThread.join();
    return FSaw;
  }
  TLoopbackListener& Listener() { return FListener; }
  /// Lets a peer that waits go ahead.
  void End() {
    if (!FToldToEnd) FEnd.set_value();
    FToldToEnd = true;
  }

 private:
  void Serve(TPeerAct act) {
    TLoopbackConnection connection = FListener.Accept(AcceptMs);
    if (!connection.Valid()) return;
    FSaw.Accepted = true;
    switch (act) {
      case TPeerAct::GreetThenRead:
        FSaw.Greeted = connection.Send(PeerGreeting);
        Read(connection);
        // A client that closes with the greeting unread sends a reset after its end.
        if (FSaw.EndOfStream) FSaw.ResetAfterEnd = PollFor(connection.Fd(), 0, ResetMs);
        break;
      case TPeerAct::Read:
        Read(connection);
        break;
      case TPeerAct::ReadWhenTold:
        FTold.wait_for(std::chrono::milliseconds(TellMs));
        Read(connection);
        break;
      case TPeerAct::Close:
        FTold.wait_for(std::chrono::milliseconds(TellMs));
        break;
      case TPeerAct::Reset:
        FTold.wait_for(std::chrono::milliseconds(TellMs));
        connection.Reset();
        break;
    }
  }

  void Read(TLoopbackConnection& connection) {
    FSaw.Received = connection.ReadToEnd(ReadMs);
    FSaw.EndOfStream = connection.EndOfStream() && !connection.WasReset();
    FSaw.ReadError = connection.ReadError();
  }

  TLoopbackListener FListener;
  TPeerSaw FSaw;
  std::promise<void> FEnd;
  std::future<void> FTold = FEnd.get_future();
  bool FToldToEnd = false;  // End() is never called from two threads at once
  std::thread FThread;      // last: it starts once the listener is there
};

}  // namespace vornapax::test
