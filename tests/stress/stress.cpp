// Reliability under load, faults and restarts, against the real window and listener on
// the offscreen platform, with real loopback peers. Every scenario is bounded in count
// and time, checks what must hold, and prints its figures.
//
//   stress [--short] [scenario...]     scenarios: load capacity faults restarts shutdown
//
// The UI thread runs the window and pumps its events while peer threads make traffic.
#include <QApplication>
#include <QTimer>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mform.h"
#include "platform/gui/application.h"
#include "platform/gui/labeled_edit.h"
#include "platform/gui/status_bar.h"
#include "platform/net/socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using vornapax::app::TMForm;

const std::string Reply =
    "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nHost: localhost\r\n"
    "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n";

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool SanitizerBuild = true;  // their shadow memory grows with the work done
#else
constexpr bool SanitizerBuild = false;
#endif

int gFailures = 0;
int gChecks = 0;

void Check(bool ok, const std::string& what) {
  ++gChecks;
  if (!ok) {
    ++gFailures;
    std::printf("  FAILED: %s\n", what.c_str());
  }
}

void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    Pump();
  }
  return true;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Pumps for a while with nothing to do: the accepting threads join the threads that have
// ended within their 250 ms check.
void Idle() {
  const auto until = Clock::now() + std::chrono::milliseconds(600);
  while (Clock::now() < until) Pump();
}

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// The names in a folder of /proc that pass keep(path of the entry).
int CountEntries(const std::string& folder, const std::function<bool(const std::string&)>& keep) {
  int n = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.' && keep(folder + "/" + entry->d_name)) ++n;
    }
    ::closedir(dir);
  }
  return n;
}
// Sockets are what a leak in the listener would leave open.
int OpenDescriptors() {
  return CountEntries("/proc/self/fd", [](const std::string& path) {
    char target[64] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 && std::strncmp(target, "socket:", 7) == 0;
  });
}
// Qt's own pool (image conversions while painting) starts and ends threads as it likes;
// every other thread counts.
int Threads() {
  return CountEntries("/proc/self/task", [](const std::string& path) {
    std::ifstream comm(path + "/comm");
    std::string name;
    std::getline(comm, name);
    return name != "Thread (pooled)";
  });
}

// ---- peers ----

int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class TEnd { Clean, Reset, TimedOut };

TEnd ReadToEnd(int fd, std::string& bytes) {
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

void ResetAndClose(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

struct TCycleCounts {
  std::atomic<long> Good{0};
  std::atomic<long> WrongBytes{0};
  std::atomic<long> Cut{0};
  std::atomic<long> Resets{0};
  std::atomic<long> Refused{0};
  std::atomic<long> TimedOut{0};
};

// One HTTP request-to-reply cycle, as a browser or curl makes it.
void HttpCycle(std::uint16_t port, TCycleCounts& counts) {
  const int fd = Connect(port);
  if (fd < 0) {
    ++counts.Refused;
    return;
  }
  std::string answer;
  TEnd end = TEnd::Reset;
  if (SendAll(fd, "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n")) end = ReadToEnd(fd, answer);
  ::close(fd);
  if (end == TEnd::Reset) {
    ++counts.Resets;
  } else if (end == TEnd::TimedOut) {
    ++counts.TimedOut;
  } else if (answer == Reply) {
    ++counts.Good;
  } else if (Reply.compare(0, answer.size(), answer) == 0) {
    ++counts.Cut;  // a stop closed the connection in the middle of the reply
  } else {
    ++counts.WrongBytes;
  }
}

// Runs threads peers, each calling cycle until total cycles are done or stop is set,
// while the UI thread pumps; returns the seconds it took.
double RunPeers(int threads, long total, const std::function<void()>& cycle,
                const std::function<void()>& whilePumping = {}) {
  std::atomic<long> next{0};
  std::atomic<int> running{threads};
  std::vector<std::thread> peers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    peers.emplace_back([&] {
      while (next.fetch_add(1) < total) cycle();
      --running;
    });
  }
  while (running > 0) {
    Pump();
    if (whilePumping) whilePumping();
  }
  for (std::thread& peer : peers) peer.join();
  return Seconds(Clock::now() - start);
}

// ---- the window under test ----

// A real window with its listener on a port the system picks; counts its connect and
// disconnect reports through status panel 1, which each report sets exactly once.
class TWindow {
 public:
  TWindow() {
    vornapax::gui::Application::SetFailureReport([this](const std::string& text) {
      FFailures.push_back(text);
    });
    FForm = std::make_unique<TMForm>(0);
    QObject::connect(FForm->StatusBar, &vornapax::gui::TStatusBar::PanelTextChanged, FForm.get(),
                     [this](int panel, const QString& text) {
                       if (panel != 1) return;
                       if (text == QLatin1String("CONNECTED")) ++FConnects;
                       if (text == QLatin1String("DISCONNECTED")) ++FDisconnects;
                     });
    FForm->show();
    WaitUntil([&] { return FForm->FServer->Active(); }, 10000);
    FDisconnects = 0;  // the first activation sets "DISCONNECTED" once
    FPort = FForm->FServer->BoundPort();
  }
  ~TWindow() {
    FForm.reset();
    vornapax::gui::Application::SetFailureReport({});
  }

  TMForm& Form() { return *FForm; }
  std::uint16_t Port() const { return FPort; }
  long Connects() const { return FConnects; }
  long Disconnects() const { return FDisconnects; }
  const std::vector<std::string>& Failures() const { return FFailures; }

  /// Types a command and runs it as Enter does; returns how long it took.
  double Type(const std::string& line) {
    FForm->EditCommand->setText(QString::fromStdString(line));
    const auto start = Clock::now();
    char enter = vornapax::gui::CharReturn;
    vornapax::gui::Application::Guard([&] { FForm->EditCommandKeyPress(enter); });
    return Seconds(Clock::now() - start);
  }

  /// Waits until every connection has ended and been reported.
  bool Settle(int timeoutMs = 20000) {
    return WaitUntil([&] {
      return FForm->FServer->ConnectionCount() == 0 && FConnects == FDisconnects;
    }, timeoutMs);
  }

 private:
  std::unique_ptr<TMForm> FForm;
  std::uint16_t FPort = 0;
  long FConnects = 0;
  long FDisconnects = 0;
  std::vector<std::string> FFailures;
};

// ---- scenarios ----

void Load(bool small) {
  const long total = small ? 3000 : 100000;
  const long warmUp = small ? 500 : 1000;
  const int concurrency = small ? 16 : 64;
  std::printf("load: %ld HTTP cycles at concurrency %d\n", total, concurrency);
  TWindow window;
  TCycleCounts counts;
  const std::uint16_t port = window.Port();
  RunPeers(concurrency, warmUp, [&] { HttpCycle(port, counts); });
  window.Settle();
  // The idle figures are taken once the window has painted and Qt has made the threads
  // and descriptors it keeps, after the first cycles.
  Idle();
  const int idleFds = OpenDescriptors();
  const int idleThreads = Threads();
  const long rssWarm = RssKb();
  const double seconds = RunPeers(concurrency, total - warmUp, [&] { HttpCycle(port, counts); });
  Check(window.Settle(), "every connection ended and was reported");
  const long rssAfter = RssKb();
  std::printf("  %ld good, %ld wrong, %ld resets, %ld refused, %ld timed out; %.0f cycles/s\n",
              counts.Good.load(), counts.WrongBytes.load(), counts.Resets.load(),
              counts.Refused.load(), counts.TimedOut.load(),
              static_cast<double>(total - warmUp) / seconds);
  std::printf("  reports: %ld connects, %ld disconnects\n", window.Connects(), window.Disconnects());
  std::printf("  RSS after %ld cycles %ld KB, after all %ld KB (%+ld KB)\n", warmUp, rssWarm,
              rssAfter, rssAfter - rssWarm);
  WaitUntil([&] { return Threads() <= idleThreads && OpenDescriptors() <= idleFds; }, 5000);
  Idle();
  std::printf("  descriptors %d -> %d, threads %d -> %d\n", idleFds, OpenDescriptors(),
              idleThreads, Threads());
  Check(counts.Good == total, "every reply exactly 104 bytes and a clean end of stream");
  Check(window.Connects() == total && window.Disconnects() == total,
        "each connection has its connect and its disconnect report");
  if (!SanitizerBuild) {
    Check(rssAfter - rssWarm <= 10 * 1024, "RSS within 10 MB of RSS after the first cycles");
  }
  Check(OpenDescriptors() <= idleFds, "open descriptors back to the idle count");
  Check(Threads() <= idleThreads, "threads back to the idle count");
}

// Holds count connections to port in a child process, so that the peers' descriptors
// do not count against this process's limit. The child only makes system calls: it is
// forked from a process with threads.
class THolder {
 public:
  THolder(std::uint16_t port, int count) {
    int ready[2], quit[2];
    if (::pipe(ready) != 0 || ::pipe(quit) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::close(ready[0]);
      ::close(quit[1]);
      // One request a millisecond, as a crowd of clients arrives: a burst faster than
      // the listener starts threads overflows its backlog of 15, and the system then
      // drops requests and retries them only seconds later.
      int made = 0;
      const timespec pause{0, 1000 * 1000};
      for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) ++made;
        ::nanosleep(&pause, nullptr);
      }
      [[maybe_unused]] auto written = ::write(ready[1], &made, sizeof made);
      char byte;
      [[maybe_unused]] auto got = ::read(quit[0], &byte, 1);  // until the parent says so
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(quit[0]);
    FReady = ready[0];
    FQuit = quit[1];
  }
  ~THolder() {
    if (FPid <= 0) return;
    ::close(FQuit);  // the child reads the end of the pipe and exits, closing its peers
    int status = 0;
    ::waitpid(FPid, &status, 0);
    ::close(FReady);
  }
  /// How many connections the child made, once it has made them all.
  int WaitMade(int timeoutMs) {
    int made = -1;
    WaitUntil([&] {
      pollfd p{FReady, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return false;
      return ::read(FReady, &made, sizeof made) == sizeof made;
    }, timeoutMs);
    return made;
  }

 private:
  pid_t FPid = -1;
  int FReady = -1;
  int FQuit = -1;
};

void Capacity(bool small) {
  const int held = small ? 500 : 10000;
  std::printf("capacity: %d idle connections, then a restart on the same port\n", held);
  TWindow window;
  const long rssIdle = RssKb();
  THolder holder(window.Port(), held);
  Check(holder.WaitMade(120000) == held, "every idle connection was made");
  Check(WaitUntil([&] { return window.Connects() == held; }, 60000), "every connection reported");
  const long rssHeld = RssKb();
  std::printf("  RSS idle %ld KB, holding %d: %ld KB, %.1f KB per connection\n", rssIdle, held,
              rssHeld, static_cast<double>(rssHeld - rssIdle) / held);
  const long before = window.Disconnects();
  const double seconds = window.Type("port " + std::to_string(window.Port()));
  // Reports made while the stop ran are carried out when it ends, after the changing line
  // that the command logged before the stop; none may be missing once it has returned.
  std::printf("  port restart with %d open returned in %.3f s\n", held, seconds);
  Check(window.Failures().empty(), "the restart succeeded");
  Check(seconds < 2.0, "the restart returned within 2 seconds");
  Check(window.Form().FServer->ConnectionCount() == 0, "the restart closed every connection");
  Check(window.Disconnects() - before == held,
        "every closed connection has its disconnect report when the command returns");
  std::printf("  %ld disconnect reports\n", window.Disconnects() - before);
}

void Faults(bool small) {
  std::printf("faults: resets, slow peers, a peer that never reads, arbitrary bytes\n");
  TWindow window;
  const std::uint16_t port = window.Port();
  const long resets = small ? 1000 : 10000;
  std::atomic<long> n{0};
  RunPeers(16, resets, [&] {
    const int fd = Connect(port);
    if (fd < 0) return;
    if (n++ % 2 == 0) SendAll(fd, "GET / HTTP/1.0\r\nHost: half a li");
    ResetAndClose(fd);
  });
  Check(window.Settle(), "every reset connection ended and was reported");
  std::printf("  %ld resets (half in the middle of a line): %ld connects, %ld disconnects\n",
              resets, window.Connects(), window.Disconnects());

  // Slow peers dribble a request a byte every 100 ms while others are served at full speed.
  const int slow = small ? 100 : 1000;
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  std::vector<int> slowFds;
  for (int i = 0; i < slow; ++i) slowFds.push_back(Connect(port));
  std::atomic<bool> dribbling{true};
  std::atomic<long> slowGood{0};
  std::thread dribbler([&] {
    for (std::size_t b = 0; b < request.size(); ++b) {
      for (int fd : slowFds) SendAll(fd, request.substr(b, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int fd : slowFds) {
      std::string answer;
      if (ReadToEnd(fd, answer) == TEnd::Clean && answer == Reply) ++slowGood;
      ::close(fd);
    }
    dribbling = false;
  });
  TCycleCounts fast;
  long fastCycles = 0;
  const auto start = Clock::now();
  while (dribbling) {
    RunPeers(8, 200, [&] { HttpCycle(port, fast); });
    fastCycles += 200;
  }
  const double seconds = Seconds(Clock::now() - start);
  dribbler.join();
  std::printf("  %d slow peers: %ld got the reply; meanwhile %ld fast cycles at %.0f/s\n", slow,
              slowGood.load(), fast.Good.load(), static_cast<double>(fastCycles) / seconds);
  Check(slowGood == slow, "every slow peer got the whole reply");
  Check(fast.Good == fastCycles, "the fast peers were served while the slow ones dribbled");

  // Echo of a 16 KB line to a peer that never reads. The peers talk on a thread of
  // their own: the UI thread must go on carrying out the listener's hand-overs.
  window.Type("echomode on");
  const int silent = Connect(port);
  std::string echoed;
  RunPeers(1, 1, [&] {
    SendAll(silent, std::string(16000, 'e') + "\r\n");
    const int fd = Connect(port);
    SendAll(fd, "ping\r\n");
    ReadToEnd(fd, echoed);
    ::close(fd);
  });
  Check(echoed == "ping", "others are echoed while a peer does not read its echo");
  window.Type("echomode off");
  ::close(silent);

  // Arbitrary bytes: NUL, control bytes, invalid UTF-8, a line at the limit.
  const std::string junk[] = {std::string("\0\0\0\n", 4), "\x01\x02\x7f\x80\xff\xfe\r\r\n",
                              std::string(16384, '\xc3') + "\n", "\xed\xa0\x80 surrogate\n"};
  for (const std::string& bytes : junk) {
    std::string answer;
    RunPeers(1, 1, [&] {
      const int fd = Connect(port);
      SendAll(fd, bytes);
      SendAll(fd, "\r\n");
      ReadToEnd(fd, answer);
      ::close(fd);
    });
    Check(answer == Reply, "arbitrary bytes are logged and the request still answered");
  }
  Check(window.Settle(), "every connection of the faults ended and was reported");
  Check(window.Failures().empty(), "no failure box");
}

void Restarts(bool small) {
  const int restarts = small ? 10 : 100;
  std::printf("restarts: %d port restarts while 32 peers hammer the listener\n", restarts);
  TWindow window;
  const std::uint16_t port = window.Port();
  TCycleCounts counts;
  RunPeers(32, 500, [&] { HttpCycle(port, counts); });
  window.Type("port " + std::to_string(port));
  window.Settle();
  Idle();
  const int idleFds = OpenDescriptors();
  const int idleThreads = Threads();
  std::atomic<bool> hammering{true};
  std::vector<std::thread> peers;
  for (int t = 0; t < 32; ++t) {
    peers.emplace_back([&] {
      while (hammering) HttpCycle(port, counts);
    });
  }
  double longest = 0;
  for (int i = 0; i < restarts; ++i) {
    const auto until = Clock::now() + std::chrono::milliseconds(small ? 20 : 50);
    while (Clock::now() < until) Pump();
    longest = std::max(longest, window.Type("port " + std::to_string(port)));
  }
  hammering = false;
  for (std::thread& peer : peers) peer.join();
  Check(window.Settle(), "every connection ended and was reported");
  std::printf("  longest restart %.3f s; cycles: %ld good, %ld cut by a restart, %ld refused, "
              "%ld reset, %ld wrong\n",
              longest, counts.Good.load(), counts.Cut.load(), counts.Refused.load(),
              counts.Resets.load(), counts.WrongBytes.load());
  WaitUntil([&] { return Threads() <= idleThreads && OpenDescriptors() <= idleFds; }, 5000);
  Idle();
  std::printf("  descriptors %d -> %d, threads %d -> %d\n", idleFds, OpenDescriptors(),
              idleThreads, Threads());
  Check(window.Failures().empty(), "every restart succeeded");
  Check(counts.WrongBytes == 0, "every reply was whole or its beginning, cut by a restart");
  Check(OpenDescriptors() <= idleFds, "no descriptor leaked");
  Check(Threads() <= idleThreads, "no thread leaked");
}

void Shutdown(bool) {
  std::printf("shutdown: closing the window while 32 peers hammer the listener\n");
  auto window = std::make_unique<TWindow>();
  const std::uint16_t port = window->Port();
  TCycleCounts counts;
  std::atomic<bool> hammering{true};
  std::vector<std::thread> peers;
  for (int t = 0; t < 32; ++t) {
    peers.emplace_back([&] {
      while (hammering) HttpCycle(port, counts);
    });
  }
  const auto until = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < until) Pump();
  const auto start = Clock::now();
  window->Form().close();
  window.reset();  // hides the window, stops the listener, destroys the window
  const double seconds = Seconds(Clock::now() - start);
  hammering = false;
  for (std::thread& peer : peers) peer.join();
  std::printf("  closed in %.3f s after %ld cycles\n", seconds, counts.Good.load());
  Check(seconds < 2.0, "the window closed within 2 seconds under load");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vornapax::net::IgnoreSigPipe();
  vornapax::net::RaiseDescriptorLimit();
  QApplication application(argc, argv);

  bool small = false;
  std::vector<std::string> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--short") {
      small = true;
    } else {
      chosen.push_back(word);
    }
  }
  const struct {
    const char* name;
    void (*run)(bool);
  } scenarios[] = {{"load", Load}, {"capacity", Capacity}, {"faults", Faults},
                   {"restarts", Restarts}, {"shutdown", Shutdown}};
  for (const auto& scenario : scenarios) {
    bool wanted = chosen.empty();
    for (const std::string& name : chosen) wanted |= name == scenario.name;
    if (!wanted) continue;
    const auto start = Clock::now();
    scenario.run(small);
    std::printf("  (%.1f s)\n", Seconds(Clock::now() - start));
    std::fflush(stdout);
  }
  std::printf("stress: %d passed, %d failed\n", gChecks - gFailures, gFailures);
  return gFailures == 0 ? 0 : 1;
}
