/*
 * Ends a descriptor's life, pushes whole buffers through a socket, and adjusts two process-wide
 * settings whose failures go unreported.
 */
#include "platform/net/socket.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/net/socket_error.h"

namespace vornapax::net {

void TSocket::Close() noexcept {
  if (FFd >= 0) {
    ::close(FFd);
    // Otherwise the destructor would close this number again, when it may already belong to
    // another connection.
    FFd = -1;
  }
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer gone away ends the write with EPIPE, never the program.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      // An interrupted send took no bytes, so repeating it duplicates nothing.
      if (errno == EINTR) continue;
      throw EIdSocketError(WinsockNumberFromErrno(errno));
    }
    // With 10 bytes left and 4 taken, the next round offers the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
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
