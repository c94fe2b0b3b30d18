// The bare limit of a thread-per-connection listener: blocking sockets, one thread per
// connection, no window and no log. It speaks the same bytes as the program's listener.
//
//   bench_reference_server [--mode close|http|echo] [--backlog B]
//   bench_reference_server --print-reply
//
// The listen queue holds SOMAXCONN connections (the system caps it at its somaxconn,
// and the program's listener asks for the same) unless --backlog says otherwise;
// --backlog 15 gives bench/run.sh's bare15 rows.
// Listens on 127.0.0.1, port chosen by the system, printed as "PORT <n>"; SIGTERM ends it.
// close: reads until the peer closes. http: reads lines until an empty one, writes the
// 104-byte reply in one write (as the program does), shuts its sending side down, takes
// in what the peer still sends (at most 1 s / 64 KiB) and closes. echo: the same, after writing the
// first non-empty line back without its line end. --print-reply writes the 104 bytes
// to stdout, for the other servers of bench/run.sh.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "bench_support.h"
#include "listener/http_reply.h"
#include "platform/net/socket.h"

namespace vornapax::bench {
namespace {

enum class TMode { Close, Http, Echo };

using listener::HttpReply;
constexpr std::size_t MaxLine = 64 * 1024;
constexpr auto LingerTime = std::chrono::seconds(1);
constexpr std::size_t LingerBytes = 64 * 1024;

int gStopPipe[2] = {-1, -1};
void OnStop(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(gStopPipe[1], &byte, 1);
}

class TConnection {
 public:
  explicit TConnection(int fd) : FFd(fd) {}
  ~TConnection() { ::close(FFd); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  /// The next line without LF or CR LF; false when the peer closed first.
  bool ReadLine(std::string& line) {
    for (;;) {
      const std::size_t end = FInput.find('\n', FStart);
      if (end != std::string::npos) {
        std::size_t length = end - FStart;
        if (length > 0 && FInput[end - 1] == '\r') --length;
        line.assign(FInput, FStart, length);
        FStart = end + 1;
        return true;
      }
      if (FInput.size() - FStart > MaxLine) return false;
      if (FStart > 0) {
        FInput.erase(0, FStart);
        FStart = 0;
      }
      char buffer[4096];
      const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      FInput.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void ReadToEnd() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
    }
  }

  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  /// Shuts the sending side down and takes in what the peer still sends, for a while.
  void Finish() {
    ::shutdown(FFd, SHUT_WR);
    const TClock::time_point deadline = TClock::now() + LingerTime;
    std::size_t taken = 0;
    char buffer[4096];
    while (taken < LingerBytes) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
      if (left.count() <= 0) return;
      pollfd p{FFd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return;
      const ssize_t n = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      taken += static_cast<std::size_t>(n);
    }
  }

 private:
  const int FFd;
  std::string FInput;
  std::size_t FStart = 0;
};

void Serve(int fd, TMode mode) {
  TConnection connection(fd);
  if (mode == TMode::Close) {
    connection.ReadToEnd();
    return;
  }
  std::string line;
  while (connection.ReadLine(line)) {
    if (mode == TMode::Http && line.empty()) {
      if (connection.Write(HttpReply)) connection.Finish();
      return;
    }
    if (mode == TMode::Echo && !line.empty()) {
      if (connection.Write(line)) connection.Finish();
      return;
    }
  }
}

int Main(int argc, char** argv) {
  const TArgs args(argc, argv);
  if (args.Has("--print-reply")) {
    std::fwrite(HttpReply.data(), 1, HttpReply.size(), stdout);
    return 0;
  }
  const std::string_view modeName = args.Text("--mode", "close");
  TMode mode = TMode::Close;
  if (modeName == "http") {
    mode = TMode::Http;
  } else if (modeName == "echo") {
    mode = TMode::Echo;
  } else if (modeName != "close") {
    std::fprintf(stderr, "usage: bench_reference_server [--mode close|http|echo] [--backlog B]\n");
    return 2;
  }
  const int backlog = static_cast<int>(std::clamp(args.Number("--backlog", SOMAXCONN), 1L, 65535L));

  vornapax::net::RaiseDescriptorLimit();
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(gStopPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = &OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd, backlog) != 0 ||
      ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("PORT %u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);

  for (;;) {
    std::array<pollfd, 2> waits = {{{listenFd, POLLIN, 0}, {gStopPipe[0], POLLIN, 0}}};
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) break;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        ::usleep(50000);
      continue;
    }
    try {
      std::thread([fd, mode] { Serve(fd, mode); }).detach();
    } catch (const std::system_error&) {
      ::close(fd);  // no thread to be had: the connection is dropped
    }
  }
  // Connection threads may still run; the process ends without waiting for them.
  std::fflush(stdout);
  ::_exit(0);
}

}  // namespace
}  // namespace vornapax::bench

int main(int argc, char** argv) { return vornapax::bench::Main(argc, argv); }
