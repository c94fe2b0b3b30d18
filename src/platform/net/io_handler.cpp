#include "platform/net/io_handler.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/net/socket_error.h"

namespace vornapax::net {

namespace {

constexpr std::size_t ReceiveChunk = 16 * 1024;
// How long and how much Close() keeps reading after its shutdown.
constexpr auto LingerTime = std::chrono::seconds(1);
constexpr std::size_t LingerBytes = 64 * 1024;

[[noreturn]] void ThrowErrno() { throw EIdSocketError(WinsockNumberFromErrno(errno)); }

}  // namespace

std::int64_t NowMsecs() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::size_t TIdIOHandler::Receive(bool wait) {
  if (FStart > 0 && FStart == FInput.size()) {
    FInput.clear();
    FStart = 0;
  } else if (FStart > ReceiveChunk) {
    FInput.erase(0, FStart);
    FStart = 0;
  }
  // Received into the stack and only then into the buffer: an idle connection, blocked
  // here, keeps no buffer of its own, which is what lets thousands of them fit.
  char chunk[ReceiveChunk];
  for (;;) {
    const ssize_t n = ::recv(Fd(), chunk, sizeof chunk, wait ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      // Unread bytes never hold a line end here (a read comes only when no whole line
      // waits), so every line end in the buffer came with the last receive.
      FReceivedAt = NowMsecs();
      FInput.append(chunk, static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      FPeerClosed = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    ThrowErrno();
  }
}

std::string TIdIOHandler::ReadLn() {
  for (;;) {
    const TLineScan scan = ScanLine(Unread());
    switch (scan.Result) {
      case TLineResult::Good: {
        std::string line = FInput.substr(FStart, scan.LineLength);
        FLineBytes = std::string_view(FInput).substr(FStart, scan.Consumed);
        FLineTime = FReceivedAt;
        FStart += scan.Consumed;
        return line;
      }
      case TLineResult::TooLong:
        throw EIdReadLnMaxLineLengthExceeded();
      case TLineResult::NeedMore:
        break;
    }
    if (FClosed || FPeerClosed) throw EIdConnClosedGracefully();
    if (Receive(false) > 0) continue;
    if (FPeerClosed) throw EIdConnClosedGracefully();
    if (FOnFlushNoWait) FOnFlushNoWait();  // nothing has arrived: the read is about to block
    if (Receive(true) == 0) throw EIdConnClosedGracefully();
  }
}

void TIdIOHandler::DiscardAll() {
  FInput.clear();
  FStart = 0;
  while (!FClosed && !FPeerClosed && Receive(false) > 0) {
    FInput.clear();
  }
}

void TIdIOHandler::Write(std::string_view text) {
  Flush();
  SendAll(Fd(), text);
}

void TIdIOHandler::WriteLn(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  Write(line);
}

void TIdIOHandler::Close() {
  if (FClosed) return;
  Flush();
  FClosed = true;
  ::shutdown(Fd(), SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + LingerTime;
  std::size_t taken = 0;
  char scratch[16 * 1024];
  while (!FPeerClosed && taken < LingerBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{Fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(Fd(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
  }
  FInput.clear();
  FStart = 0;
}

bool TIdIOHandler::CheckConnected() {
  if (FClosed) return false;
  if (!Unread().empty()) return true;
  if (FPeerClosed) return false;
  try {
    Receive(false);
  } catch (const EIdSocketError&) {
    return false;
  }
  return !Unread().empty() || !FPeerClosed;
}

void TIdIOHandler::Shutdown() noexcept { ::shutdown(Fd(), SHUT_RDWR); }

}  // namespace vornapax::net
