#include "platform/net/socket.h"

#include <sys/resource.h>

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

void RaiseDescriptorLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vornapax::net
