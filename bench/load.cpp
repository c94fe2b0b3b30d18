// The load generator: short connections to a listener on loopback, timed one by one.
//
//   bench_load --port N --mode close|http|echo --concurrency C --count K
//              [--timeout-ms T] [--time-limit-ms L] [--host 127.0.0.1|::1] [--loose]
//   bench_load --port N --hold H [--concurrency C] [--timeout-ms T] [--hold-ms D] [--pace-us P]
//
// C threads share K cycles. A cycle connects, and then: close mode closes at once
// (done once the connection stood); http mode sends a request header and reads to the
// end of the stream, which must bring exactly the listener's 104-byte reply and a clean
// end (--loose takes any "HTTP/1.x 200" reply, for real web servers); echo mode sends
// "hello" and must get exactly "hello" back. Resets, time-outs and wrong replies count
// as errors. Every wait ends after T ms, and the whole run after L ms or at SIGTERM.
// The result is one line of key=value words on stdout.
//
// With --hold, H idle connections are opened (C at a time, each thread pausing P us
// after each one, so that a short listen queue is not overrun: a connection the client
// holds while the listener's queue dropped it would count without being served),
// "HOLDING <n>" is printed, and they stay open for D ms or until SIGTERM; then they are
// closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "bench_support.h"
#include "listener/http_reply.h"
#include "platform/net/socket.h"

namespace vornapax::bench {
namespace {

constexpr std::string_view HttpRequest = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
using listener::HttpReply;
// The compare in ReplyFits is exact, so the line end sent here must not come back with the word.
constexpr std::string_view EchoRequest = "hello\r\n";
constexpr std::string_view EchoReply = "hello";
// ReadToEnd checks this after each append, so a reply grows to at most 65536 + 4096 bytes before
// it is given up as Wrong.
constexpr std::size_t MaxReply = 64 * 1024;

enum class TMode { Close, Http, Echo };
enum class TOutcome { Done, ConnectFailed, TimedOut, Reset, Wrong };

// A signal handler may write only a very narrow set of types, and this is one. The loops look at
// it between cycles, so a cycle already running still ends by its own deadline.
volatile std::sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }

struct TOptions {
  // Room for either address family; ParseAddress fills it as IPv4 or IPv6 and sets AddressLength
  // to the size that connect needs.
  sockaddr_storage Address{};
  socklen_t AddressLength = 0;
  TMode Mode = TMode::Close;
  long Concurrency = 1;
  long Count = 1000;
  std::chrono::milliseconds Timeout{5000};
  std::chrono::milliseconds TimeLimit{120000};
  bool Loose = false;
  long Hold = 0;
  std::chrono::milliseconds HoldTime{60000};
  std::chrono::microseconds Pace{0};
};

// In RunCycles each thread fills a tally of its own without a lock and they are summed after the
// join; RunHold shares one under its mutex.
struct TTally {
  std::vector<double> Latencies;  // microseconds, of the cycles done
  long ConnectFailed = 0;
  long TimedOut = 0;
  long Reset = 0;
  long Wrong = 0;
  // 0 means that no connect has failed with an errno; a later failure does not replace the first.
  int FirstErrno = 0;
};

// The floor of 0 matters: poll takes a negative time as "wait for ever", so a deadline already
// past must give 0, which only looks once.
int LeftMs(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return static_cast<int>(std::max<long>(0, static_cast<long>(left.count())));
}

/// A connected non-blocking socket, or -1 with outcome and errno set.
int Connect(const TOptions& options, TClock::time_point deadline, TOutcome& outcome, int& error) {
  // Non-blocking, so that connect, send and recv return at once and each wait happens in a poll
  // bounded by the deadline.
  const int fd = ::socket(options.Address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    outcome = TOutcome::ConnectFailed;
    error = errno;
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&options.Address), options.AddressLength) ==
      0) {
    return fd;
  }
  // EINPROGRESS means the handshake goes on in the background; any other errno is a final refusal.
  if (errno != EINPROGRESS) {
    outcome = TOutcome::ConnectFailed;
    error = errno;
    ::close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int ready;
  // An interrupted poll starts again with the time left worked out afresh, so signals do not
  // lengthen the wait.
  do {
    ready = ::poll(&p, 1, LeftMs(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    outcome = TOutcome::TimedOut;
    ::close(fd);
    return -1;
  }
  // A socket also turns writable when its connect has failed, so poll alone does not prove a
  // connection. SO_ERROR holds the result: 0 when it stands, or for instance ECONNREFUSED, which
  // is handed on as the error.
  int failure = 0;
  socklen_t length = sizeof failure;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
  if (failure != 0) {
    outcome = TOutcome::ConnectFailed;
    error = failure;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends until nothing is left, since send may take only a part: if it takes 20 of the 35 bytes of
// HttpRequest, the next turn sends the other 15.
TOutcome SendAll(int fd, std::string_view bytes, TClock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, which ends below as
    // Reset, instead of a SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, LeftMs(deadline)) <= 0) return TOutcome::TimedOut;
      continue;
    }
    return TOutcome::Reset;
  }
  return TOutcome::Done;
}

// Done means that the peer closed its side, not that the bytes are right; ReplyFits judges those.
// A peer that answers but keeps the connection open ends as TimedOut.
TOutcome ReadToEnd(int fd, std::string& got, TClock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      if (got.size() > MaxReply) return TOutcome::Wrong;
      continue;
    }
    if (n == 0) return TOutcome::Done;
    if (errno == EINTR) continue;
    // A reset counts as an error even when the whole reply came before it, because the stream then
    // had no clean end.
    if (errno != EAGAIN) return TOutcome::Reset;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, LeftMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return TOutcome::TimedOut;
  }
}

// Loose is looked at only after echo mode has been dealt with, so it has no effect on echo
// replies.
bool ReplyFits(const TOptions& options, std::string_view got) {
  if (options.Mode == TMode::Echo) return got == EchoReply;
  if (options.Loose) return got.starts_with("HTTP/1.0 200") || got.starts_with("HTTP/1.1 200");
  return got == HttpReply;
}

TOutcome Cycle(const TOptions& options, int& error) {
  // One deadline covers connecting, sending and reading together: with 5000 ms, a connect that
  // takes 3000 leaves 2000 for the rest.
  const TClock::time_point deadline = TClock::now() + options.Timeout;
  TOutcome outcome = TOutcome::Done;
  const int fd = Connect(options, deadline, outcome, error);
  // Nothing to close here: Connect closes its socket itself before it returns -1.
  if (fd < 0) return outcome;
  if (options.Mode != TMode::Close) {
    outcome = SendAll(fd, options.Mode == TMode::Http ? HttpRequest : EchoRequest, deadline);
    std::string got;
    if (outcome == TOutcome::Done) outcome = ReadToEnd(fd, got, deadline);
    if (outcome == TOutcome::Done && !ReplyFits(options, got)) outcome = TOutcome::Wrong;
  }
  ::close(fd);
  return outcome;
}

// Done adds nothing here, since the number of latencies stored already gives the cycles done.
void Count(TTally& tally, TOutcome outcome, int error) {
  switch (outcome) {
    case TOutcome::Done:
      break;
    case TOutcome::ConnectFailed:
      ++tally.ConnectFailed;
      if (tally.FirstErrno == 0) tally.FirstErrno = error;
      break;
    case TOutcome::TimedOut:
      ++tally.TimedOut;
      break;
    case TOutcome::Reset:
      ++tally.Reset;
      break;
    case TOutcome::Wrong:
      ++tally.Wrong;
      break;
  }
}

int RunCycles(const TOptions& options) {
  // Hands out cycle numbers, each to one thread. With a count of 3 and two threads, 0, 1 and 2 are
  // run, and the 3 and 4 drawn next end the threads.
  std::atomic<long> next{0};
  std::atomic<bool> limited{false};
  // Sized in full before any thread starts: the threads hold references to its elements, which
  // growth would leave dangling.
  std::vector<TTally> tallies(static_cast<std::size_t>(options.Concurrency));
  std::vector<std::thread> threads;
  const TClock::time_point start = TClock::now();
  const TClock::time_point end = start + options.TimeLimit;
  for (TTally& tally : tallies) {
    // An even share plus one, such as 334 for 1000 cycles on 3 threads. It is no limit: a quicker
    // thread may take more cycles, and its vector then grows.
    tally.Latencies.reserve(static_cast<std::size_t>(options.Count / options.Concurrency + 1));
    threads.emplace_back([&] {
      while (gStop == 0 && next.fetch_add(1) < options.Count) {
        const TClock::time_point begin = TClock::now();
        // The limit is checked only before a cycle, so the run can outlast it by about one cycle's
        // time-out.
        if (begin > end) {
          limited = true;
          break;
        }
        int error = 0;
        const TOutcome outcome = Cycle(options, error);
        // Only cycles that are done give a latency, so time-outs and errors do not shift the
        // percentiles; they show in the counts alone.
        if (outcome == TOutcome::Done) tally.Latencies.push_back(Micros(TClock::now() - begin));
        Count(tally, outcome, error);
      }
    });
  }
  // The tallies may be read only after the join, as the threads write them without a lock.
  for (std::thread& thread : threads) thread.join();
  const double seconds = Micros(TClock::now() - start) / 1e6;

  TTally all;
  for (TTally& tally : tallies) {
    all.Latencies.insert(all.Latencies.end(), tally.Latencies.begin(), tally.Latencies.end());
    all.ConnectFailed += tally.ConnectFailed;
    all.TimedOut += tally.TimedOut;
    all.Reset += tally.Reset;
    all.Wrong += tally.Wrong;
    // Takes the first errno in the order of the tallies, which need not be the earliest in time.
    if (all.FirstErrno == 0) all.FirstErrno = tally.FirstErrno;
  }
  const auto done = static_cast<long>(all.Latencies.size());
  const long errors = all.ConnectFailed + all.TimedOut + all.Reset + all.Wrong;
  // Percentile also sorts the samples, and the maximum below relies on that when it takes the last
  // one. For 100 samples, 0.99 gives 0.99 * 99 + 0.5 = 98.51, so index 98.
  const double p50 = Percentile(all.Latencies, 0.50);
  const double p99 = Percentile(all.Latencies, 0.99);
  const double maxLatency = all.Latencies.empty() ? 0 : all.Latencies.back();
  std::printf(
      "RESULT conn_per_s=%.0f p50_us=%.0f p99_us=%.0f max_us=%.0f errors=%ld done=%ld seconds=%.2f "
      "connect_failed=%ld timed_out=%ld reset=%ld wrong=%ld limited=%d stopped=%d\n",
      seconds > 0 ? static_cast<double>(done) / seconds : 0.0, p50, p99, maxLatency, errors, done,
      seconds, all.ConnectFailed, all.TimedOut, all.Reset, all.Wrong, limited ? 1 : 0,
      gStop != 0 ? 1 : 0);
  if (all.FirstErrno != 0)
    std::fprintf(stderr, "first connect failure: %s\n", std::strerror(all.FirstErrno));
  std::fflush(stdout);
  return 0;
}

int RunHold(const TOptions& options) {
  std::atomic<long> next{0};
  std::mutex lock;
  std::vector<int> held;
  held.reserve(static_cast<std::size_t>(options.Hold));
  TTally all;
  std::vector<std::thread> threads;
  const TClock::time_point start = TClock::now();
  for (long i = 0; i < options.Concurrency; ++i) {
    threads.emplace_back([&] {
      while (gStop == 0 && next.fetch_add(1) < options.Hold) {
        TOutcome outcome = TOutcome::Done;
        int error = 0;
        const int fd = Connect(options, TClock::now() + options.Timeout, outcome, error);
        {
          // The lock guards held and all. Connecting and pausing stay outside it, so that one slow
          // connection does not hold up the other threads.
          std::lock_guard guard(lock);
          if (fd >= 0) {
            held.push_back(fd);
          } else {
            Count(all, outcome, error);
          }
        }
        // The pause is per thread: 4 threads at 1000 us open at most about 4000 connections a
        // second together.
        if (options.Pace.count() > 0) std::this_thread::sleep_for(options.Pace);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Connect fails in just these two ways, and nothing is sent or read here, so the other counts
  // stay 0.
  const long failed = all.ConnectFailed + all.TimedOut;
  std::printf("HOLDING %zu failed=%ld seconds=%.2f\n", held.size(), failed,
              Micros(TClock::now() - start) / 1e6);
  // Flushed before the wait, since output to a pipe is buffered and whoever waits for this line
  // would otherwise see it only at the end.
  std::fflush(stdout);
  if (all.FirstErrno != 0)
    std::fprintf(stderr, "first connect failure: %s\n", std::strerror(all.FirstErrno));

  // The hold time starts once all threads have finished opening, so a slow opening does not
  // shorten it.
  const TClock::time_point until = TClock::now() + options.HoldTime;
  while (gStop == 0 && TClock::now() < until) ::usleep(20000);
  for (const int fd : held) ::close(fd);
  std::printf("RESULT held=%zu failed=%ld\n", held.size(), failed);
  std::fflush(stdout);
  return 0;
}

bool ParseAddress(std::string_view host, long port, TOptions& options) {
  // inet_pton wants a string that ends in a zero byte, which a string_view does not promise.
  const std::string text(host);
  // A colon occurs only in IPv6 addresses, so it picks the family. Host names are not looked up;
  // inet_pton turns them down.
  if (host.find(':') != std::string_view::npos) {
    auto& a = reinterpret_cast<sockaddr_in6&>(options.Address);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    options.AddressLength = sizeof a;
    return ::inet_pton(AF_INET6, text.c_str(), &a.sin6_addr) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&a.sin6_addr);
  }
  auto& a = reinterpret_cast<sockaddr_in&>(options.Address);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  options.AddressLength = sizeof a;
  // Loopback only: 127.0.0.0/8.
  return ::inet_pton(AF_INET, text.c_str(), &a.sin_addr) == 1 &&
         (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

int Main(int argc, char** argv) {
  const TArgs args(argc, argv);
  TOptions options;
  const long port = args.Number("--port", 0);
  // The port range is tested first, so ParseAddress can narrow the port to 16 bits without loss. A
  // missing --port gives 0 and ends here too.
  if (port <= 0 || port > 65535 || !ParseAddress(args.Text("--host", "127.0.0.1"), port, options)) {
    std::fprintf(
        stderr,
        "usage: bench_load --port N [--host loopback address] --mode close|http|echo "
        "--concurrency C --count K [--timeout-ms T] [--time-limit-ms L] [--loose]\n"
        "       bench_load --port N --hold H [--concurrency C] [--hold-ms D] [--pace-us P]\n");
    return 2;
  }
  const std::string_view mode = args.Text("--mode", "close");
  if (mode == "http") {
    options.Mode = TMode::Http;
  } else if (mode == "echo") {
    options.Mode = TMode::Echo;
  } else if (mode != "close") {
    std::fprintf(stderr, "unknown mode\n");
    return 2;
  }
  // At least 1, because RunCycles divides by it and needs a thread to do the work.
  options.Concurrency = std::clamp(args.Number("--concurrency", 1), 1L, 4096L);
  options.Count = std::max(0L, args.Number("--count", 1000));
  // The upper bound also keeps the milliseconds that LeftMs casts to int well within range.
  options.Timeout =
      std::chrono::milliseconds(std::clamp(args.Number("--timeout-ms", 5000), 1L, 600000L));
  options.TimeLimit =
      std::chrono::milliseconds(std::clamp(args.Number("--time-limit-ms", 120000), 1L, 3600000L));
  options.Loose = args.Has("--loose");
  options.Hold = std::max(0L, args.Number("--hold", 0));
  options.HoldTime =
      std::chrono::milliseconds(std::clamp(args.Number("--hold-ms", 60000), 0L, 3600000L));
  options.Pace = std::chrono::microseconds(std::clamp(args.Number("--pace-us", 0), 0L, 1000000L));

  vornapax::net::RaiseDescriptorLimit();
  // The word struct is needed, as a function has the same name. The handlers are set before any
  // thread starts, so an early signal already ends the run in order.
  struct sigaction action {};
  action.sa_handler = &OnStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return options.Hold > 0 ? RunHold(options) : RunCycles(options);
}

}  // namespace
}  // namespace vornapax::bench

int main(int argc, char** argv) { return vornapax::bench::Main(argc, argv); }
