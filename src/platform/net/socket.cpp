#include "platform/net/socket.h"

#include <csignal>
#include <unistd.h>

namespace vornapax::net {

void TSocket::Close() noexcept {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

void IgnoreSigPipe() noexcept { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace vornapax::net
