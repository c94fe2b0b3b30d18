// A loopback port that takes no connection and never answers, like a machine that
// drops the packets: a listening socket whose accept queue is full.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "support/loopback.h"

namespace vornapax::test {

/// listen(fd, 0) leaves room for one connection; once that one waits unaccepted, Linux
/// drops every further SYN without an answer (no reset, no SYN-ACK), so the connecting
/// side waits until it gives up. Drops() tells whether the system here really does so.
/// Port() is the port on 127.0.0.1.
class TUnansweredPort : public TLoopbackPort {
 public:
  TUnansweredPort() : TLoopbackPort(false, false, 0) {
    if (Port() == 0 || ::listen(Fd(), 0) != 0) return;
    // Fill the queue until one more connection goes unanswered for a second.
    for (int attempt = 0; attempt < 4 && !FDrops; ++attempt) {
      const int fd = Connect(Port(), false, 1000);
      if (fd >= 0) {
        FFillers.emplace_back(fd);
      } else {
        FDrops = errno == ETIMEDOUT;
      }
    }
  }

  bool Drops() const { return FDrops; }

 private:
  bool FDrops = false;
  std::vector<TLoopbackConnection> FFillers;  // closed before the listening socket
};

}  // namespace vornapax::test
