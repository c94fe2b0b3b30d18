// A loopback port that takes no connection and never answers, like a machine that
// drops the packets: a listening socket whose accept queue is full.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace vornapax::test {

/// listen(fd, 0) leaves room for one connection; once that one waits unaccepted, Linux
/// drops every further SYN without an answer (no reset, no SYN-ACK), so the connecting
/// side waits until it gives up. Drops() tells whether the system here really does so.
class TUnansweredPort {
 public:
  TUnansweredPort() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(FListener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(FListener, 0) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    FPort = ntohs(address.sin_port);
    // Fill the queue until one more connection goes unanswered for a second.
    for (int attempt = 0; attempt < 4 && !FDrops; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      const sockaddr_in to = Loopback(FPort);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      pollfd entry{fd, POLLOUT, 0};
      if (::poll(&entry, 1, 1000) == 0) {
        FDrops = true;
        ::close(fd);
      } else {
        FFillers.push_back(fd);
      }
    }
  }
  ~TUnansweredPort() {
    for (const int fd : FFillers) ::close(fd);
    if (FListener >= 0) ::close(FListener);
  }
  TUnansweredPort(const TUnansweredPort&) = delete;
  TUnansweredPort& operator=(const TUnansweredPort&) = delete;

  /// The port on 127.0.0.1.
  std::uint16_t Port() const { return FPort; }
  bool Drops() const { return FDrops; }

 private:
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }

  int FListener = -1;
  std::uint16_t FPort = 0;
  bool FDrops = false;
  std::vector<int> FFillers;
};

}  // namespace vornapax::test
