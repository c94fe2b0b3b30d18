// Reliability under load, faults and restarts, against the real window and listener on
// the offscreen platform, with real loopback peers. Every scenario is bounded in count
// and time, checks what must hold, and prints its figures.
//
//   stress [--short] [scenario...]     scenarios: load sustained capacity faults restarts
//                                      shutdown descriptors shortage silent reaping
//                                      stream limits (--short leaves sustained out)
//
// The UI thread runs the window and pumps its events while peer threads make traffic.
// The descriptors and shortage scenarios make their peers in a process of their own:
// this program started again as `stress --burst-peer <port> <count> <cycles>` or
// `stress --load-peer <port> <concurrency> <milliseconds>`; the limits scenario runs the
// window in one, as `stress --limited-window <kind> <value>`.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/hand_over.h"
#include "app/mform.h"
#include "credits.h"
#include "log/log_view.h"
#include "platform/gui/application.h"
#include "platform/gui/labeled_edit.h"
#include "platform/gui/qt_thread_reserve.h"
#include "platform/gui/signal_close.h"
#include "platform/gui/status_bar.h"
#include "platform/net/socket.h"
#include "platform/net/tcp_server.h"
#include "platform/net/thread_stacks.h"
#include "support/descriptors.h"
#include "support/pump.h"

namespace {

using Clock = std::chrono::steady_clock;
using vornapax::app::TMForm;
using vornapax::test::Connect;
using vornapax::test::PollFor;
using vornapax::test::Pump;
using vornapax::test::ReadToEnd;
using vornapax::test::Reply;
using vornapax::test::ResetAndClose;
using vornapax::test::SendAll;
using vornapax::test::TEnd;

int gFailures = 0;
int gChecks = 0;

void Check(bool ok, const std::string& what) {
  ++gChecks;
  if (!ok) {
    ++gFailures;
    std::printf("  FAILED: %s\n", what.c_str());
  }
}

// Every wait here keeps the window serving.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  return vornapax::test::WaitUntil(done, timeoutMs, Pump);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Pumps for a while with nothing to do: the accepting threads join the threads that have
// ended within their 250 ms check.
void Idle() {
  const auto until = Clock::now() + std::chrono::milliseconds(600);
  while (Clock::now() < until) Pump();
}

// A number of /proc/self/status, such as "VmRSS:" (in KB) or "Threads:".
long StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == name) {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}
long RssKb() { return StatusField("VmRSS:"); }
// The process's memory mappings (a thread's stack of our own is two: its guard page and
// the rest).
int Mappings() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

// The most RSS the process had since the last ResetPeakRss.
long PeakRssKb() { return StatusField("VmHWM:"); }
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

struct TCycleCounts {
  std::atomic<long> Good{0};
  std::atomic<long> WrongBytes{0};
  std::atomic<long> Cut{0};         ///< part of the reply, then an orderly end
  std::atomic<long> Unanswered{0};  ///< no reply at all, then an orderly end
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
  } else if (answer.empty()) {
    ++counts.Unanswered;  // a stop closed the connection before the reply
  } else if (Reply.compare(0, answer.size(), answer) == 0) {
    ++counts.Cut;  // the end came in the middle of the reply, as if it were whole
  } else {
    ++counts.WrongBytes;
  }
}

// Runs threads peers, each calling cycle until total cycles are done, the time is up or
// stop is set, while the UI thread pumps; returns the seconds it took.
double RunPeers(int threads, long total, const std::function<void()>& cycle,
                const std::function<void()>& whilePumping = {},
                Clock::time_point until = Clock::time_point::max()) {
  std::atomic<long> next{0};
  std::atomic<int> running{threads};
  std::vector<std::thread> peers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    peers.emplace_back([&] {
      while (next.fetch_add(1) < total && Clock::now() < until) cycle();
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

// The most threads the process had at once while it lived, sampled every few
// milliseconds from /proc/self/status on a thread of its own.
class TThreadPeak {
 public:
  TThreadPeak() : FSampler([this] { Sample(); }) {}
  ~TThreadPeak() {
    FQuit = true;
    FSampler.join();
  }
  int Peak() const { return FPeak; }

 private:
  void Sample() {
    while (!FQuit) {
      FPeak = std::max(FPeak.load(), static_cast<int>(StatusField("Threads:")));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::atomic<bool> FQuit{false};
  std::atomic<int> FPeak{0};
  std::thread FSampler;
};

// What a connection leaves behind in the listener and the hand-over when it has ended.
struct TLiveObjects {
  std::size_t Contexts = vornapax::net::TIdContext::Live();
  std::size_t Batches = vornapax::app::THandOver::PendingBatches();
};

// Checks that the threads of the window stayed near the connections it served: peers is
// the load's own threads in this process (and the sampler), which the peak counts too.
void CheckThreadPeak(const TThreadPeak& peak, int peers, int concurrency) {
  const int own = peak.Peak() - peers - 1;
  std::printf("  threads at most %d, of them %d the window's own (limit %d)\n", peak.Peak(), own,
              2 * concurrency + 32);
  Check(own <= 2 * concurrency + 32, "the window's threads stayed near the open connections");
}

void CheckLiveObjects(const TLiveObjects& idle) {
  TLiveObjects now;
  WaitUntil(
      [&] {
        now = TLiveObjects();
        return now.Contexts <= idle.Contexts && now.Batches <= idle.Batches;
      },
      5000);
  std::printf("  connection contexts %zu -> %zu, batches pending in the hand-over %zu -> %zu\n",
              idle.Contexts, now.Contexts, idle.Batches, now.Batches);
  Check(now.Contexts <= idle.Contexts, "connection contexts back to the idle count");
  Check(now.Batches <= idle.Batches, "no batch left pending in the hand-over");
}

// ---- the burst peer: a process of its own ----

// What the burst peer tells the scenario, through the descriptor PeerReportFd.
struct TBurstFigures {
  int Made = 0;         ///< sockets the peer could open
  int Established = 0;  ///< connections that completed
  int Refused = 0;      ///< connections that failed
  int Unresolved = 0;   ///< connections still being made when the time was up
  int Closed = 0;       ///< established, then closed by the listener (the stream ended)
  int Reset = 0;        ///< established, then reset
  int Answered = 0;     ///< established, and bytes arrived unasked
  int StayedOpen = 0;   ///< established and still open when the peer closed them
  double Seconds = 0;   ///< from the first connect until all were closed
};
struct TCycleFigures {
  int Good = 0;
  int Bad = 0;
  double Seconds = 0;
};

constexpr int PeerReportFd = 3;  // the peer writes its figures here; it waits on stdin
constexpr auto BurstConnectTime = std::chrono::seconds(10);
constexpr auto BurstHoldTime = std::chrono::seconds(1);
constexpr auto PeerGoTime = std::chrono::seconds(60);
constexpr auto PeerCycleTime = std::chrono::seconds(120);
constexpr int PeerConcurrency = 4;
constexpr auto BurstQuietTime = std::chrono::seconds(2);

int PollMs(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::clamp<long>(left.count(), 0, 100));
}

// Opens count connections at once, holds them, and tells what became of each.
TBurstFigures Burst(std::uint16_t port, int count) {
  TBurstFigures figures;
  const auto start = Clock::now();
  const sockaddr_in a = vornapax::test::LoopbackAddress(port);
  std::vector<int> established;
  std::vector<pollfd> pending;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    ++figures.Made;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      established.push_back(fd);
    } else if (errno == EINPROGRESS) {
      pending.push_back({fd, POLLOUT, 0});
    } else {
      ++figures.Refused;
      ::close(fd);
    }
  }
  const auto connectUntil = start + BurstConnectTime;
  while (!pending.empty() && Clock::now() < connectUntil) {
    if (::poll(pending.data(), pending.size(), PollMs(connectUntil)) <= 0) continue;
    std::erase_if(pending, [&](const pollfd& p) {
      if (p.revents == 0) return false;
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        established.push_back(p.fd);
      } else {
        ++figures.Refused;
        ::close(p.fd);
      }
      return true;
    });
  }
  figures.Unresolved = static_cast<int>(pending.size());
  for (const pollfd& p : pending) ::close(p.fd);
  figures.Established = static_cast<int>(established.size());

  // Held open for a while without a word: the listener either serves a connection (and
  // waits for its request) or, when it has had no descriptor for it for a while, closes it.
  std::vector<pollfd> open;
  for (int fd : established) open.push_back({fd, POLLIN, 0});
  const auto holdUntil = Clock::now() + BurstHoldTime;
  while (!open.empty() && Clock::now() < holdUntil) {
    if (::poll(open.data(), open.size(), PollMs(holdUntil)) <= 0) continue;
    std::erase_if(open, [&](const pollfd& p) {
      if (p.revents == 0) return false;
      char chunk[256];
      const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        ++figures.Answered;
        return true;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
      ++(n == 0 ? figures.Closed : figures.Reset);
      return true;
    });
  }
  figures.StayedOpen = static_cast<int>(open.size());
  // With a reset: a plain close of a connection that the full queue turned away would
  // leave the system sending its end again and again, for up to a minute after this
  // process has ended, and the listener would meet it at any time later.
  for (int fd : established) ResetAndClose(fd);
  figures.Seconds = Seconds(Clock::now() - start);
  return figures;
}

// Cycles with a few peers at once; a cycle is good with the exact reply and a clean end.
TCycleFigures Cycles(std::uint16_t port, int cycles) {
  std::atomic<int> next{0}, good{0}, bad{0};
  const auto start = Clock::now();
  const auto until = start + PeerCycleTime;
  std::vector<std::thread> peers;
  for (int t = 0; t < PeerConcurrency; ++t) {
    peers.emplace_back([&] {
      while (next.fetch_add(1) < cycles) {
        std::string answer;
        const int fd = Clock::now() < until ? Connect(port) : -1;
        const bool ok = fd >= 0 && SendAll(fd, "GET / HTTP/1.0\r\n\r\n") &&
                        ReadToEnd(fd, answer) == TEnd::Clean && answer == Reply;
        if (fd >= 0) ::close(fd);
        ++(ok ? good : bad);
      }
    });
  }
  for (std::thread& peer : peers) peer.join();
  return {good.load(), bad.load(), Seconds(Clock::now() - start)};
}

// The peer process: a burst, then (once stdin says so) HTTP cycles. Exits 0 only if the
// burst was over within its time and every cycle was good.
int BurstPeer(std::uint16_t port, int count, int cycles) {
  vornapax::net::IgnoreSigPipe();
  vornapax::net::RaiseDescriptorLimit();
  const TBurstFigures burst = Burst(port, count);
  if (::write(PeerReportFd, &burst, sizeof burst) != sizeof burst) return 2;
  char byte = 0;
  const int goMs = static_cast<int>(std::chrono::milliseconds(PeerGoTime).count());
  if (!PollFor(STDIN_FILENO, POLLIN, goMs) || ::read(STDIN_FILENO, &byte, 1) != 1) return 3;
  const TCycleFigures after = Cycles(port, cycles);
  if (::write(PeerReportFd, &after, sizeof after) != sizeof after) return 2;
  return burst.Unresolved == 0 && after.Good == cycles ? 0 : 1;
}

// What the load peer tells the shortage scenario.
struct TLoadFigures {
  long Good = 0;   ///< the whole reply and a clean end
  long Ended = 0;  ///< an orderly end before the whole reply
  long Reset = 0;
  long TimedOut = 0;  ///< no end within 10 s
  long Refused = 0;   ///< not connected within 10 s, or refused
  double Seconds = 0;
};

// HTTP cycles from concurrency peers at once, each starting one after the other until
// milliseconds are over.
TLoadFigures SteadyLoad(std::uint16_t port, int concurrency, int milliseconds) {
  std::atomic<long> good{0}, ended{0}, reset{0}, timedOut{0}, refused{0};
  const auto start = Clock::now();
  const auto until = start + std::chrono::milliseconds(milliseconds);
  std::vector<std::thread> peers;
  for (int t = 0; t < concurrency; ++t) {
    peers.emplace_back([&] {
      while (Clock::now() < until) {
        const int fd = Connect(port);
        if (fd < 0) {
          ++refused;
          continue;
        }
        std::string answer;
        const TEnd end =
            SendAll(fd, "GET / HTTP/1.0\r\n\r\n") ? ReadToEnd(fd, answer) : TEnd::Reset;
        ::close(fd);
        if (end == TEnd::Clean) {
          ++(answer == Reply ? good : ended);
        } else {
          ++(end == TEnd::Reset ? reset : timedOut);
        }
      }
    });
  }
  for (std::thread& peer : peers) peer.join();
  return {good.load(),     ended.load(),   reset.load(),
          timedOut.load(), refused.load(), Seconds(Clock::now() - start)};
}

int LoadPeer(std::uint16_t port, int concurrency, int milliseconds) {
  vornapax::net::IgnoreSigPipe();
  vornapax::net::RaiseDescriptorLimit();
  const TLoadFigures figures = SteadyLoad(port, concurrency, milliseconds);
  return ::write(PeerReportFd, &figures, sizeof figures) == sizeof figures ? 0 : 2;
}

// ---- the window under test ----

// A real window with its listener on a port the system picks; counts the connect and
// disconnect reports in its log.
class TWindow {
 public:
  TWindow() {
    vornapax::gui::Application::SetFailureReport(
        [this](const std::string& text) { FFailures.push_back(text); });
    FForm = std::make_unique<TMForm>(0);
    QObject::connect(FForm->Logger, &vornapax::log::TLogView::LineAppended, FForm.get(),
                     [this](const QString& line) {
                       if (line == QLatin1String("[SERVER] Connected !")) ++FConnects;
                       if (line == QLatin1String("[SERVER] Disconnected.")) ++FDisconnects;
                     });
    FForm->show();
    WaitUntil([&] { return FForm->Listener().Server().Active(); }, 10000);
    FPort = FForm->Listener().Server().BoundPort();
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
    vornapax::gui::Application::Guard(
        [&] { FForm->EditCommandKeyPress(vornapax::gui::CharReturn); });
    return Seconds(Clock::now() - start);
  }

  /// Waits until every connection has ended and been reported.
  bool Settle(int timeoutMs = 20000) {
    return WaitUntil(
        [&] {
          return FForm->Listener().Server().ConnectionCount() == 0 && FConnects == FDisconnects;
        },
        timeoutMs);
  }

  /// A few HTTP cycles, so that what the first peers start is there, until they have
  /// ended and their threads are joined: the idle figures come after it.
  void WarmUp() {
    TCycleCounts warm;
    RunPeers(4, 50, [&] { HttpCycle(FPort, warm); });
    Settle();
    Idle();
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
  const TLiveObjects idle;
  const long rssWarm = RssKb();
  double seconds = 0;
  {
    const TThreadPeak peak;
    seconds = RunPeers(concurrency, total - warmUp, [&] { HttpCycle(port, counts); });
    CheckThreadPeak(peak, concurrency, concurrency);
  }
  Check(window.Settle(), "every connection ended and was reported");
  const long rssAfter = RssKb();
  std::printf("  %ld good, %ld wrong, %ld resets, %ld refused, %ld timed out; %.0f cycles/s\n",
              counts.Good.load(), counts.WrongBytes.load(), counts.Resets.load(),
              counts.Refused.load(), counts.TimedOut.load(),
              static_cast<double>(total - warmUp) / seconds);
  std::printf("  reports: %ld connects, %ld disconnects\n", window.Connects(),
              window.Disconnects());
  std::printf("  RSS after %ld cycles %ld KB, after all %ld KB (%+ld KB)\n", warmUp, rssWarm,
              rssAfter, rssAfter - rssWarm);
  WaitUntil([&] { return Threads() <= idleThreads && OpenDescriptors() <= idleFds; }, 5000);
  Idle();
  std::printf("  descriptors %d -> %d, threads %d -> %d\n", idleFds, OpenDescriptors(), idleThreads,
              Threads());
  Check(counts.Good == total, "every reply exactly 104 bytes and a clean end of stream");
  Check(window.Connects() == total && window.Disconnects() == total,
        "each connection has its connect and its disconnect report");
  CheckLiveObjects(idle);
  Check(OpenDescriptors() <= idleFds, "open descriptors back to the idle count");
  Check(Threads() <= idleThreads, "threads back to the idle count");
}

// Load that goes on without a pause, as a busy client keeps it up for minutes: the
// window's threads and memory must stay flat, not grow with the connections served.
void Sustained(bool small) {
  const int concurrency = 64;
  const auto length = std::chrono::seconds(small ? 10 : 60);
  std::printf("sustained: HTTP cycles at concurrency %d for %lld s\n", concurrency,
              static_cast<long long>(length.count()));
  TWindow window;
  TCycleCounts counts;
  const std::uint16_t port = window.Port();
  RunPeers(concurrency, 1000, [&] { HttpCycle(port, counts); });
  window.Settle();
  Idle();
  const int idleThreads = Threads();
  const TLiveObjects idle;
  const long rssIdle = RssKb();
  std::printf("  idle: RSS %ld KB, threads %d\n", rssIdle, idleThreads);
  const auto start = Clock::now();
  auto nextReport = start + std::chrono::seconds(5);
  long cycles = 0;
  {
    const TThreadPeak peak;
    RunPeers(
        concurrency, std::numeric_limits<long>::max(), [&] { HttpCycle(port, counts); },
        [&] {
          if (Clock::now() < nextReport) return;
          nextReport += std::chrono::seconds(5);
          std::printf("  t=%2.0f s  RSS %6ld KB  threads %4d  cycles %ld\n",
                      Seconds(Clock::now() - start), RssKb(), Threads(), counts.Good.load());
          std::fflush(stdout);
        },
        start + length);
    cycles = counts.Good + counts.WrongBytes + counts.Cut + counts.Resets + counts.Refused +
             counts.TimedOut;
    CheckThreadPeak(peak, concurrency, concurrency);
  }
  Check(window.Settle(), "every connection ended and was reported");
  std::printf("  %ld cycles, %ld good; %.0f cycles/s; RSS at the end %ld KB\n", cycles,
              counts.Good.load(), static_cast<double>(cycles) / Seconds(length), RssKb());
  Check(counts.Good == cycles, "every reply exactly 104 bytes and a clean end of stream");
  Check(window.Connects() == window.Disconnects(),
        "each connection has its connect and its disconnect report");
  CheckLiveObjects(idle);
  WaitUntil([&] { return Threads() <= idleThreads; }, 5000);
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
      // One request a millisecond, as a crowd of clients arrives (the silent scenario
      // makes them all at once).
      int made = 0;
      const timespec pause{0, 1000 * 1000};
      for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = vornapax::test::LoopbackAddress(port);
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
    WaitUntil(
        [&] {
          return PollFor(FReady, POLLIN, 0) && ::read(FReady, &made, sizeof made) == sizeof made;
        },
        timeoutMs);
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
  Check(window.Form().Listener().Server().ConnectionCount() == 0,
        "the restart closed every connection");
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
  std::printf(
      "  longest restart %.3f s; cycles: %ld good, %ld closed before the reply, %ld cut "
      "short, %ld refused, %ld reset, %ld wrong\n",
      longest, counts.Good.load(), counts.Unanswered.load(), counts.Cut.load(),
      counts.Refused.load(), counts.Resets.load(), counts.WrongBytes.load());
  WaitUntil([&] { return Threads() <= idleThreads && OpenDescriptors() <= idleFds; }, 5000);
  Idle();
  std::printf("  descriptors %d -> %d, threads %d -> %d\n", idleFds, OpenDescriptors(), idleThreads,
              Threads());
  Check(window.Failures().empty(), "every restart succeeded");
  Check(counts.WrongBytes == 0, "no reply held bytes other than the reply's");
  // A restart may close a connection before its reply or reset it; a reply cut short and
  // then closed in an orderly way would look whole to the client.
  Check(counts.Cut == 0, "no reply was cut short and then ended in an orderly close");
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

// Peers that send lines as fast as they can, in one send: the listener always finds the
// next line already there and never has to wait for its peer. Its reports are handed to
// the window in bounded batches all the same, so what the connections hold stays within
// the bound per connection, the peer is held back by the window, and the log shows the
// lines while they come. RSS is printed; the hand-over's own counters are checked.
void Stream(bool small) {
  const long lines = small ? 500'000 : 3'000'000;
  struct {
    const char* what;
    int peers;
    long lines;  ///< per peer
    bool echo;
  } const cases[] = {
      {"lines \"x\"", 1, lines, false},
      {"lines \"x\"", 16, small ? lines / 16 : lines, false},
      {"bare LFs in echo mode", 1, lines, true},
  };
  std::printf("stream: peers that send their lines in one go\n");
  TWindow window;
  const std::uint16_t port = window.Port();
  const auto lastLine = [&] {
    const vornapax::log::TLogView& log = *window.Form().Logger;
    return log.LineCount() > 0 ? log.Line(log.LineCount() - 1) : QString();
  };
  for (const auto& c : cases) {
    window.Type(c.echo ? "echomode on" : "echomode off");
    std::string payload;
    const std::string_view line = c.echo ? "\n" : "x\n";
    payload.reserve(line.size() * static_cast<std::size_t>(c.lines) + 4);
    for (long i = 0; i < c.lines; ++i) payload.append(line);
    // The end, in the same send: HTTP: the empty line that ends the header; echo: a line
    // that is echoed.
    payload.append(c.echo ? "end\n" : "\n");
    const std::string answer = c.echo ? "end" : Reply;
    window.Settle();
    Idle();
    const long rssIdle = RssKb();
    ResetPeakRss();
    vornapax::app::THandOver::ResetPeakHeld();
    std::atomic<int> streaming{c.peers};  // peers that have not had their answer yet
    std::atomic<int> answered{0};
    bool shownWhileStreaming = false;
    const double seconds = RunPeers(
        c.peers, c.peers,
        [&] {
          const int fd = Connect(port);
          // The window shows every line of every peer: it takes a while to get to the end.
          const timeval timeout{120, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
          ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
          std::string got;
          if (fd >= 0 && SendAll(fd, payload) && ReadToEnd(fd, got) == TEnd::Clean &&
              got == answer) {
            ++answered;
          }
          --streaming;
          if (fd >= 0) ::close(fd);
        },
        [&] {
          if (streaming > 0 && lastLine().startsWith(QLatin1String("[INCAME:]")))
            shownWhileStreaming = true;
        });
    const vornapax::app::THandOver::THeld peak = vornapax::app::THandOver::PeakHeld();
    const long rssPeak = PeakRssKb();
    const auto peers = static_cast<std::size_t>(c.peers);
    const double total = static_cast<double>(c.lines) * c.peers;
    std::printf("  %d peer%s x %ld %s: %.2f s, %.0f lines/s\n", c.peers, c.peers == 1 ? "" : "s",
                c.lines, c.what, seconds, total / seconds);
    std::printf(
        "    held at most %zu reports, %zu KB (bound %zu reports, %zu KB a connection); "
        "RSS idle %ld KB, peak %ld KB (%+.1f bytes a line)\n",
        peak.Reports, peak.Bytes / 1024, vornapax::app::THandOver::BatchReports,
        vornapax::app::THandOver::BatchBytes / 1024, rssIdle, rssPeak,
        static_cast<double>(rssPeak - rssIdle) * 1024 / total);
    Check(answered == c.peers, "every streaming peer got its answer and a clean end");
    // A batch carried out at the end of the stream would end with the answer's lines.
    Check(shownWhileStreaming, "the log showed received lines while the streams were still read");
    // A batch each, and what they handed over without waiting at a read: at most
    // MaxUnawaitedBytes and the batch that passed them.
    using vornapax::app::THandOver;
    const std::size_t unawaited = THandOver::MaxUnawaitedBytes + THandOver::BatchBytes;
    Check(
        peak.Reports <= peers * (THandOver::BatchReports + 5) + unawaited / THandOver::ReportBytes,
        "the reports held stayed within the bound of a batch per connection");
    // A batch ends with the call that reaches the bound; the calls here carry short texts.
    Check(peak.Bytes <= peers * (THandOver::BatchBytes + 1024) + unawaited,
          "the bytes held stayed within the bound of a batch per connection");
    Check(window.Settle(), "every streaming connection ended and was reported");
  }
  window.Type("echomode off");
  Check(window.Failures().empty(), "no failure box");
}

// Peers that connect all at once and send nothing. The system completes their handshakes
// in the listen queue, and each peer believes it is connected; a connection that a full
// queue dropped would never be retried by a peer with nothing to send. So every one of
// them must be accepted and reported.
void Silent(bool) {
  std::printf("silent: bursts of 300 and 2,000 peers that connect at once and send nothing\n");
  TWindow window;
  for (const int count : {300, 2000}) {
    const long before = window.Connects();
    TBurstFigures burst;
    std::atomic<bool> done{false};
    // The peers connect, stay silent for a second and reset, on a thread of their own:
    // the UI thread carries out the reports meanwhile.
    std::thread peers([&] {
      burst = Burst(window.Port(), count);
      done = true;
    });
    WaitUntil([&] { return done.load(); }, 60000);
    peers.join();
    // A connection reset while it waited in the queue is still accepted and reported.
    const bool reported = WaitUntil([&] { return window.Connects() - before >= count; }, 30000);
    std::printf(
        "  %d peers: %d established (%d refused, %d unresolved), %ld reported; %d still "
        "open when reset, %d closed by the listener\n",
        count, burst.Established, burst.Refused, burst.Unresolved, window.Connects() - before,
        burst.StayedOpen, burst.Closed);
    Check(burst.Established == count, "every peer of the burst believes it is connected");
    Check(reported && window.Connects() - before == count,
          "every peer of the burst was accepted and reported");
    Check(window.Settle(), "every connection of the burst ended and was reported");
  }
  Check(window.Failures().empty(), "no failure box");
}

// Starts this program again as a peer process, with words after its name; the peer
// finds report at PeerReportFd and, unless it is -1, input at its standard input. Its
// process id, or -1 if it did not start.
pid_t SpawnPeer(std::vector<std::string> words, int input, int report) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, report, PeerReportFd);
  std::string name = "stress";
  std::vector<char*> arguments{name.data()};
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  std::fflush(stdout);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits up to 10 s for the peer process to end, and kills it if it has not: whether it
// ended by itself. status tells how it ended.
bool ReapPeer(pid_t pid, int& status) {
  if (WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10000)) return true;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

// The soft descriptor limit at which exactly free more descriptors can be opened: new
// descriptors take the lowest free numbers, and the limit bounds the number, so gaps
// below it count and descriptors open above it (inherited ones) do not.
int LimitLeaving(int free) {
  const std::vector<bool> open = vornapax::test::OpenDescriptorNumbers();
  std::size_t limit = 0;
  for (int left = free; left > 0; ++limit) {
    if (limit >= open.size() || !open[limit]) --left;
  }
  return static_cast<int>(limit);
}

// One record of the peer's figures from a non-blocking pipe; false if the peer ended or
// the time ran out first.
template <class TRecord>
bool ReadRecord(int fd, TRecord& record, int timeoutMs,
                const std::function<void()>& meanwhile = {}) {
  ssize_t n = -1;
  WaitUntil(
      [&] {
        if (meanwhile) meanwhile();
        n = ::read(fd, &record, sizeof record);
        return n >= 0;
      },
      timeoutMs);
  return n == static_cast<ssize_t>(sizeof record);
}

void Descriptors(bool small) {
  const int burstCount = small ? 500 : 2000;
  const int cycles = small ? 200 : 2000;
  constexpr int Free = 48;
  std::printf(
      "descriptors: a burst of %d connections with %d descriptors free, then %d HTTP "
      "cycles\n",
      burstCount, Free, cycles);
  TWindow window;
  const std::uint16_t port = window.Port();
  window.WarmUp();
  const int idleFds = OpenDescriptors();
  const int idleThreads = Threads();
  const long connectsBefore = window.Connects();

  int report[2], go[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
    Check(false, "pipes to the peers' process");
    return;
  }
  ::fcntl(report[0], F_SETFL, O_NONBLOCK);
  vornapax::test::TDescriptorLimit limit;
  Check(limit.Set(static_cast<rlim_t>(LimitLeaving(Free))), "the descriptor limit is lowered");

  // The peers' process starts with this low limit and raises its own.
  const pid_t pid = SpawnPeer(
      {"--burst-peer", std::to_string(port), std::to_string(burstCount), std::to_string(cycles)},
      go[0], report[1]);
  ::close(go[0]);
  ::close(report[1]);
  Check(pid > 0, "the peers' process started");

  TBurstFigures burst;
  TCycleFigures after;
  long served = 0;
  double settleSeconds = 0;
  bool exited = false;
  int status = -1;
  if (pid > 0) {
    // The listener leaves descriptors to the rest of the program (Qt starts threads
    // that need some) however many peers come.
    int openFailures = 0;
    const bool burstOver = ReadRecord(report[0], burst, 30000, [&] {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) ++openFailures;
      if (fd >= 0) ::close(fd);
    });
    Check(burstOver, "the burst was over within its time");
    Check(openFailures == 0, "descriptors were left to the rest of the program during the burst");
    if (burstOver) {
      // Connections still queued when the peer reset them reach the listener only after
      // that: the burst is over once no report has come for a while and every connection
      // has ended.
      const auto settleStart = Clock::now();
      long seen = -1;
      auto quietSince = Clock::now();
      const bool quiet = WaitUntil(
          [&] {
            if (window.Connects() != seen) {
              seen = window.Connects();
              quietSince = Clock::now();
            }
            return Clock::now() - quietSince > BurstQuietTime &&
                   window.Form().Listener().Server().ConnectionCount() == 0 &&
                   window.Connects() == window.Disconnects();
          },
          30000);
      settleSeconds = Seconds(Clock::now() - settleStart);
      Check(quiet, "every connection of the burst ended and was reported");
      served = window.Connects() - connectsBefore;
      [[maybe_unused]] auto written = ::write(go[1], "g", 1);
      Check(ReadRecord(report[0], after, 150000), "the cycles after the burst were over in time");
    }
    exited = ReapPeer(pid, status);
  }
  ::close(go[1]);
  ::close(report[0]);
  limit.Restore();

  std::printf("  burst: %d made, %d established in %.2f s (%d refused, %d unresolved)\n",
              burst.Made, burst.Established, burst.Seconds, burst.Refused, burst.Unresolved);
  std::printf(
      "  burst: %ld served (connect reports), %d dropped (closed by the listener, "
      "unserved), %d reset, %d answered, %d still open when closed; quiet %.2f s later\n",
      served, burst.Closed, burst.Reset, burst.Answered, burst.StayedOpen, settleSeconds);
  std::printf("  after the burst: %d of %d cycles good (%d bad) in %.2f s\n", after.Good, cycles,
              after.Bad, after.Seconds);
  Check(exited, "the peers' process ended in time");
  Check(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0, "the peers' process succeeded");
  Check(burst.Unresolved == 0, "every connection of the burst was made or refused in time");
  Check(burst.Closed > 0, "the listener closed what it could not accept");
  Check(after.Good == cycles, "every cycle after the burst got the whole reply and a clean end");
  Check(window.Settle(), "every connect report has its disconnect report");
  Check(window.Failures().empty(), "no failure box");
  WaitUntil([&] { return Threads() <= idleThreads && OpenDescriptors() <= idleFds; }, 5000);
  Idle();
  std::printf("  reports: %ld connects, %ld disconnects; descriptors %d -> %d, threads %d -> %d\n",
              window.Connects(), window.Disconnects(), idleFds, OpenDescriptors(), idleThreads,
              Threads());
  Check(OpenDescriptors() <= idleFds, "open descriptors back to the idle count");
  Check(Threads() <= idleThreads, "threads back to the idle count");
}

// Runs the load peer's process (with this process's descriptor limit, which it raises
// for itself) while the UI thread pumps; meanwhile counts the times this process could
// not open a descriptor. False if the peer did not report in time.
bool RunLoadPeer(std::uint16_t port, int concurrency, int milliseconds, TLoadFigures& figures,
                 int& openFailures) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  ::fcntl(report[0], F_SETFL, O_NONBLOCK);
  const pid_t pid = SpawnPeer({"--load-peer", std::to_string(port), std::to_string(concurrency),
                               std::to_string(milliseconds)},
                              -1, report[1]);
  ::close(report[1]);
  bool reported = false;
  if (pid > 0) {
    reported = ReadRecord(report[0], figures, milliseconds + 30000, [&] {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) ++openFailures;
      if (fd >= 0) ::close(fd);
    });
    int status = 0;
    ReapPeer(pid, status);
  }
  ::close(report[0]);
  return reported;
}

// Steady HTTP load from more peers at once than there are descriptors for: the listener
// serves the connections it can hold, one after the other, and leaves the others in the
// queue until one ends, instead of taking each and closing it at once.
void Shortage(bool small) {
  constexpr int Concurrency = 64;
  constexpr int Free = 48;
  const int milliseconds = small ? 3000 : 8000;
  std::printf(
      "shortage: HTTP cycles from %d peers at once for %d s, with no descriptor limit "
      "and with %d descriptors free\n",
      Concurrency, milliseconds / 1000, Free);
  TWindow window;
  const std::uint16_t port = window.Port();
  window.WarmUp();
  const int idleFds = OpenDescriptors();
  const int idleThreads = Threads();

  TLoadFigures open, low;
  int openFailures = 0;
  Check(RunLoadPeer(port, Concurrency, milliseconds, open, openFailures),
        "the peers with no limit reported in time");
  window.Settle();
  vornapax::test::TDescriptorLimit limit;
  Check(limit.Set(static_cast<rlim_t>(LimitLeaving(Free))), "the descriptor limit is lowered");
  openFailures = 0;
  Check(RunLoadPeer(port, Concurrency, milliseconds, low, openFailures),
        "the peers under the limit reported in time");
  const bool settled = window.Settle();
  limit.Restore();

  for (const auto& [name, f] : {std::pair{"no limit", open}, std::pair{"limited ", low}}) {
    std::printf(
        "  %s: %ld answered (%.0f/s), %ld ended unanswered, %ld reset, %ld timed out, "
        "%ld not connected\n",
        name, f.Good, static_cast<double>(f.Good) / f.Seconds, f.Ended, f.Reset, f.TimedOut,
        f.Refused);
  }
  std::printf("  under the limit: %.2f of the answers with no limit\n",
              open.Good > 0 ? static_cast<double>(low.Good) / static_cast<double>(open.Good) : 0.0);
  // A fault check, not a speed figure: a listener that at its limit takes each new
  // connection and closes it at once answers none, or a few hundredths.
  Check(low.Good > 0 && low.Good * 4 >= open.Good,
        "under the limit at least a quarter of the answers with no limit, in the same run");
  Check(openFailures == 0, "descriptors were left to the rest of the program under the load");
  Check(settled, "every connection ended and was reported");
  Check(window.Failures().empty(), "no failure box");
  WaitUntil([&] { return Threads() <= idleThreads && OpenDescriptors() <= idleFds; }, 5000);
  std::printf("  descriptors %d -> %d, threads %d -> %d\n", idleFds, OpenDescriptors(), idleThreads,
              Threads());
  Check(OpenDescriptors() <= idleFds, "open descriptors back to the idle count");
  Check(Threads() <= idleThreads, "threads back to the idle count");
}

// Idle peers that all leave at once while the listener has nothing else to do: with no
// new peer to come, their threads are joined, and the stacks beyond those the pool keeps
// are unmapped.
void Reaping(bool) {
  constexpr int Held = 2000;
  std::printf("reaping: %d idle connections that close at once, and no peer after them\n", Held);
  TWindow window;
  const std::uint16_t port = window.Port();
  window.WarmUp();
  const vornapax::net::TThreadStacks& stacks = window.Form().Listener().Server().Stacks();
  struct TFigures {
    int Threads;
    std::size_t Stacks;
    int Mappings;
    long Rss;
  };
  const auto now = [&] { return TFigures{Threads(), stacks.Mapped(), Mappings(), RssKb()}; };
  const TFigures idle = now();
  const long before = window.Connects();
  TFigures held{};
  Clock::time_point closed;
  {
    THolder holder(port, Held);
    Check(holder.WaitMade(120000) == Held, "every idle connection was made");
    Check(WaitUntil([&] { return window.Connects() - before == Held; }, 60000),
          "every connection reported");
    Idle();  // the accepting thread has nothing left to do
    held = now();
    closed = Clock::now();
  }  // the holder's process ends, and its peers close
  const bool ended = window.Settle();
  const bool back = WaitUntil(
      [&] { return Threads() <= idle.Threads && stacks.Free() == stacks.Mapped(); }, 10000);
  const double seconds = Seconds(Clock::now() - closed);
  const TFigures after = now();
  for (const auto& [name, f] : {std::pair{"idle        ", idle}, std::pair{"holding     ", held},
                                std::pair{"after       ", after}}) {
    std::printf("  %s threads %5d, stacks %5zu, mappings %5d, RSS %7ld KB\n", name, f.Threads,
                f.Stacks, f.Mappings, f.Rss);
  }
  std::printf("  back %.2f s after the peers closed (with their disconnect reports)\n", seconds);
  Check(ended, "every connection ended and was reported");
  Check(back, "the ended threads were joined and their stacks given back with no new peer");
  Check(stacks.Mapped() <= vornapax::net::TThreadStacks::Kept,
        "the stacks beyond those the pool keeps were unmapped");
  Check(window.Failures().empty(), "no failure box");
}

// ---- at the limits of threads and maps: the window in a process of its own ----

// The window's process: this program started again as `stress --limited-window KIND
// VALUE`, under a limit set before Qt starts: "nproc" runs as the user nobody with
// RLIMIT_NPROC VALUE, "pids" joins the pids cgroup in the folder VALUE, "maps" fills
// the memory maps once the window is up until VALUE are left. It tells "PORT n" at
// PeerReportFd, then answers each line on its standard input there: "type" types help
// (answer "typed 1" if the log showed it and the box was cleared), "counts" gives
// "counts CONNECTS DISCONNECTS" and then panel 2's text. SIGTERM closes the window, and
// the process ends 0. It ends 77 if the limit could not be set.
bool SetLimitBeforeQt(const std::string& kind, const std::string& value) {
  if (kind == "nproc") {
    const passwd* nobody = ::getpwnam("nobody");
    const rlimit limit{std::stoul(value), std::stoul(value)};
    return nobody != nullptr && ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
           ::setuid(nobody->pw_uid) == 0 && ::setrlimit(RLIMIT_NPROC, &limit) == 0;
  }
  if (kind == "pids") {
    std::ofstream procs(value + "/cgroup.procs");
    procs << ::getpid() << std::flush;
    return procs.good();
  }
  return kind == "maps";
}

// Mappings of one page each, PROT_READ and PROT_NONE by turns so that none merge,
// until left remain under vm.max_map_count. They are never touched: no memory is used.
void FillMaps(int left) {
  std::ifstream sysctl("/proc/sys/vm/max_map_count");
  long most = 0;
  sysctl >> most;
  const long page = ::sysconf(_SC_PAGESIZE);
  const long count = most - Mappings() - left;
  if (count <= 0) return;
  char* const area = static_cast<char*>(::mmap(nullptr, static_cast<std::size_t>(count * page),
                                               PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (area == MAP_FAILED) return;
  for (long i = 1; i < count; i += 2) {
    ::mprotect(area + i * page, static_cast<std::size_t>(page), PROT_NONE);
  }
}

int LimitedWindow(const std::string& kind, const std::string& value) {
  TWindow window;
  vornapax::gui::TSignalClose signalClose([&] { window.Form().close(); });
  if (kind == "maps") FillMaps(std::stoi(value));
  const auto tell = [](const std::string& line) {
    const std::string text = line + "\n";
    return ::write(PeerReportFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  tell("PORT " + std::to_string(window.Port()));
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      const vornapax::log::TLogView& log = *window.Form().Logger;
      if (command == "type") {
        window.Type("help");
        // It ends with the credit line and an empty line: the log may be full, so that
        // its count of lines does not grow.
        const bool shown =
            log.LineCount() > 1 &&
            log.Line(log.LineCount() - 2) == QString::fromUtf8(vornapax::CreditLine) &&
            window.Form().EditCommand->text().isEmpty();
        tell(std::string("typed ") + (shown ? "1" : "0"));
      } else if (command == "counts") {
        tell("counts " + std::to_string(window.Connects()) + " " +
             std::to_string(window.Disconnects()) + " " +
             window.Form().StatusBar->PanelText(2).toStdString());
      }
    }
  });
  QApplication::exec();
  return 0;
}

// The window's process as the parent sees it: its port, and its answers.
class TLimitedWindow {
 public:
  TLimitedWindow(const std::string& kind, const std::string& value) {
    int input[2], report[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return;
    FPid = SpawnPeer({"--limited-window", kind, value}, input[0], report[1]);
    ::close(input[0]);
    ::close(report[1]);
    FInput = input[1];
    FReport = report[0];
    const std::string port = Answer(20000);
    if (port.rfind("PORT ", 0) == 0) FPort = static_cast<std::uint16_t>(std::stoi(port.substr(5)));
  }
  ~TLimitedWindow() {
    if (FPid > 0 && Exit(10000) < 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    ::close(FInput);
    ::close(FReport);
  }
  std::uint16_t Port() const { return FPort; }
  /// How the process ended on its own after SIGTERM, within timeoutMs: its exit code,
  /// -1 when it did not end (or ended by a signal).
  int Exit(int timeoutMs) {
    if (FPid <= 0) return FExit;
    ::kill(FPid, SIGTERM);
    int status = 0;
    if (WaitUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; }, timeoutMs)) {
      FExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      FPid = -1;
    }
    return FExit;
  }
  /// The process's answer to command, or "" after timeoutMs.
  std::string Ask(const std::string& command, int timeoutMs = 5000) {
    const std::string line = command + "\n";
    if (::write(FInput, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return Answer(timeoutMs);
  }
  struct TCounts {
    long Connects = -1;
    long Disconnects = -1;
    std::string Panel;
  };
  TCounts Counts() {
    const std::string answer = Ask("counts");
    TCounts counts;
    if (std::sscanf(answer.c_str(), "counts %ld %ld", &counts.Connects, &counts.Disconnects) == 2) {
      const std::size_t panel = answer.find(' ', answer.find(' ', 7) + 1);
      counts.Panel = panel == std::string::npos ? "" : answer.substr(panel + 1);
    }
    return counts;
  }

 private:
  std::string Answer(int timeoutMs) {
    std::string line;
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until) {
      if (!PollFor(FReport, POLLIN, 50)) continue;
      char c;
      if (::read(FReport, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  pid_t FPid = -1;
  int FExit = -1;
  int FInput = -1;
  int FReport = -1;
  std::uint16_t FPort = 0;
};

// A pids cgroup of its own with pids.max most, for the window's process; removed when
// this ends. Folder() is empty with the reason in Why() where the machine has none.
class TPidsCgroup {
 public:
  explicit TPidsCgroup(int most) {
    // cgroup v2 where its root offers the pids controller, else v1's pids hierarchy.
    std::ifstream controllers("/sys/fs/cgroup/cgroup.controllers");
    std::string all, word;
    while (controllers >> word) all += word + " ";
    const std::string root =
        all.find("pids ") != std::string::npos ? "/sys/fs/cgroup" : "/sys/fs/cgroup/pids";
    const std::string folder = root + "/vornapax-stress-" + std::to_string(::getpid());
    if (::mkdir(folder.c_str(), 0755) != 0) {
      FWhy = "no pids cgroup can be made here (" + root + ": " + std::strerror(errno) + ")";
      return;
    }
    std::ofstream(folder + "/pids.max") << most;
    FFolder = folder;
  }
  ~TPidsCgroup() {
    if (!FFolder.empty()) ::rmdir(FFolder.c_str());
  }
  const std::string& Folder() const { return FFolder; }
  const std::string& Why() const { return FWhy; }

 private:
  std::string FFolder;
  std::string FWhy;
};

// Idle peers that all connect at once and stay, some more than the window has threads
// for; then they leave, and HTTP load at concurrency 256 follows. Under each limit the
// window stays responsive, the peers beyond its threads hear an orderly end within about
// half a second and leave nothing in the log, the activity panel tells it, the listener
// serves again once the peers have left, and SIGTERM ends the process with 0.
// A sanitizer's runtime maps memory of its own for every thread, past what the listener
// can count: at a map limit that runtime fails first.
#if defined(VORNAPAX_THREAD_SANITIZER) || defined(__SANITIZE_ADDRESS__)
constexpr const char* MapsSkip = "a sanitizer's runtime needs maps of its own beyond any margin";
constexpr double EndWithin = 1.2;  // its threads start several times slower
#else
constexpr const char* MapsSkip = "";
constexpr double EndWithin = 0.6;
#endif

void Limits(bool) {
  std::printf("limits: the window under thread and map limits, with more peers than threads\n");
  TPidsCgroup cgroup(300);
  const bool root = ::geteuid() == 0 && ::getpwnam("nobody") != nullptr;
  struct {
    const char* name;
    std::string kind, value;
    std::string skip;  ///< why the machine forbids it, or empty
    int peers;
  } const cases[] = {
      {"RLIMIT_NPROC 100 as nobody", "nproc", "100",
       root ? "" : "not root, or no user nobody: the limit cannot be set for another user", 150},
      {"a pids cgroup of 300", "pids", cgroup.Folder(), cgroup.Why(), 450},
      {"1,500 memory maps left", "maps", "1500", MapsSkip, 400},
  };
  const std::string refusing = vornapax::listener::TListener::RefusingText;
  for (const auto& c : cases) {
    if (!c.skip.empty()) {
      std::printf("  %s: skipped, %s\n", c.name, c.skip.c_str());
      continue;
    }
    TLimitedWindow window(c.kind, c.value);
    const std::uint16_t port = window.Port();
    Check(port != 0, std::string(c.name) + ": the window's process started under the limit");
    if (port == 0) continue;
    TCycleCounts probe;
    HttpCycle(port, probe);
    // The peers connect at once and hold; each one's end is timed from its connect.
    std::vector<pollfd> open;
    std::vector<Clock::time_point> made;
    const sockaddr_in a = vornapax::test::LoopbackAddress(port);
    for (int i = 0; i < c.peers; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) continue;
      ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
      open.push_back({fd, POLLIN, 0});
      made.push_back(Clock::now());
    }
    int ended = 0, reset = 0;
    double latest = 0;
    const auto holdUntil = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < holdUntil) {
      if (::poll(open.data(), open.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < open.size(); ++i) {
        if (open[i].fd < 0 || open[i].revents == 0) continue;
        char byte;
        const ssize_t n = ::recv(open[i].fd, &byte, 1, MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) continue;
        ++(n == 0 ? ended : reset);
        latest = std::max(latest, Seconds(Clock::now() - made[i]));
        ::close(open[i].fd);
        open[i].fd = -1;
      }
    }
    const int held = c.peers - ended - reset;
    const bool typedHeld = window.Ask("type") == "typed 1";
    const TLimitedWindow::TCounts whileHeld = window.Counts();
    for (const pollfd& p : open) {
      if (p.fd >= 0) ::close(p.fd);
    }
    TLimitedWindow::TCounts left;
    WaitUntil(
        [&] {
          left = window.Counts();
          return left.Connects == left.Disconnects;
        },
        10000);
    HttpCycle(port, probe);
    const bool typedLeft = window.Ask("type") == "typed 1";
    const TLoadFigures load = SteadyLoad(port, 256, 1500);
    TLimitedWindow::TCounts after;
    WaitUntil(
        [&] {
          after = window.Counts();
          return after.Connects == after.Disconnects;
        },
        10000);
    HttpCycle(port, probe);
    const bool typedAfter = window.Ask("type") == "typed 1";
    const int exit = window.Exit(10000);
    std::printf(
        "  %s: %d peers: %d served, %d closed in order (the last %.2f s after its connect), "
        "%d reset; c=256 for 1.5 s: %ld answered, %ld closed in order, %ld reset, %ld timed "
        "out; probes %ld of 3; exit %d\n",
        c.name, c.peers, held, ended, latest, reset, load.Good, load.Ended, load.Reset,
        load.TimedOut, probe.Good.load(), exit);
    const std::string name = std::string(c.name) + ": ";
    Check(ended > 0 && reset == 0, name + "the peers beyond the threads were closed in order");
    Check(latest < EndWithin, name + "each within about half a second of its connect");
    Check(whileHeld.Connects == held + 1, name + "only the peers served are in the log");
    Check(whileHeld.Panel == refusing,
          name + "the activity panel tells that peers are turned away");
    Check(typedHeld && typedLeft && typedAfter, name + "a typed command shows, at the limit too");
    Check(left.Connects == left.Disconnects && left.Panel != refusing,
          name + "every connection reported once the peers left, and the panel cleared");
    Check(load.Reset == 0 && load.TimedOut == 0 && load.Good > 0,
          name + "under load every peer was answered or closed in order");
    Check(after.Connects - left.Connects == load.Good + 1,
          name + "the log holds exactly the connections answered");
    Check(probe.Good == 3, name + "a probe is answered before, after the peers and after the load");
    Check(exit == 0, name + "SIGTERM ends the process with 0");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The peers' process of the descriptors scenario: no window, no Qt.
  if (argc == 5 && std::strcmp(argv[1], "--burst-peer") == 0) {
    return BurstPeer(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                     std::atoi(argv[4]));
  }
  // The peers' process of the shortage scenario.
  if (argc == 5 && std::strcmp(argv[1], "--load-peer") == 0) {
    return LoadPeer(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                    std::atoi(argv[4]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vornapax::net::IgnoreSigPipe();
  vornapax::net::RaiseDescriptorLimit();
  // The window's process of the limits scenario: the limit first, then Qt.
  const bool limited = argc == 4 && std::strcmp(argv[1], "--limited-window") == 0;
  if (limited && !SetLimitBeforeQt(argv[2], argv[3])) return 77;
  QApplication application(argc, argv);
  vornapax::gui::KeepQtThreads();  // as the program does
  if (limited) return LimitedWindow(argv[2], argv[3]);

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
    bool full;  ///< only in the full run, unless chosen by name
  } scenarios[] = {{"load", Load, false},
                   {"sustained", Sustained, true},
                   {"capacity", Capacity, false},
                   {"faults", Faults, false},
                   {"restarts", Restarts, false},
                   {"shutdown", Shutdown, false},
                   {"descriptors", Descriptors, false},
                   {"shortage", Shortage, false},
                   {"silent", Silent, false},
                   {"reaping", Reaping, false},
                   {"stream", Stream, false},
                   {"limits", Limits, false}};
  for (const auto& scenario : scenarios) {
    bool wanted = chosen.empty() && !(small && scenario.full);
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
