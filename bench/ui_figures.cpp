// Figures of the window itself, with a real TMForm on the offscreen platform:
//   (a) the cost of one crossing to the UI thread (a report handed over and waited for),
//       from 1 and 8 threads, against the same queue on a bare eventfd + poll loop
//       without Qt;
//   (b) the cost of one log line appended on the UI thread, into a nearly empty log and
//       into a full one that rolls;
//   (c) how late typed commands are carried out while the listener is under load (the
//       load generator runs as a child process, 64 clients in http mode);
//   (d) where the UI thread's time goes while it serves http connections one at a time:
//       paint events per connection by widget, and what one repaint of each part costs;
//   (e) how often a connection's thread hands its reports to the UI thread, per http and
//       per echo connection.
//
//   bench_ui [--short] [--load path-of-bench_load] [--load-cores 2-15]
//
// --load-cores: the load generator runs on these cores only (a list such as "2,3,8-11").
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <clocale>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/hand_over.h"
#include "app/mform.h"
#include "form_start.h"
#include "log/log_view.h"
#include "platform/gui/status_bar.h"
#include "platform/net/socket.h"
#include "stall_probe.h"

namespace vornapax::bench {
namespace {

// About as long as the lines the listener logs for a request.
const std::string LogLine = "[INCAME:]GET /index.html HTTP/1.0 from a peer";
constexpr int WaitLimitMs = 120000;

/// The load generator, started as a child process, on cores of its own if asked.
struct TLoad {
  QString Path;
  bool Pinned = false;
  cpu_set_t Cores{};

  /// Reads a list such as "2,3,8-11"; false when it is no such list.
  bool SetCores(std::string_view list) {
    CPU_ZERO(&Cores);
    while (!list.empty()) {
      const std::size_t comma = std::min(list.find(','), list.size());
      const std::string_view item = list.substr(0, comma);
      list.remove_prefix(std::min(comma + 1, list.size()));
      const std::size_t dash = std::min(item.find('-'), item.size());
      unsigned first = 0;
      const auto [firstEnd, firstError] = std::from_chars(item.data(), item.data() + dash, first);
      if (firstError != std::errc() || firstEnd != item.data() + dash) return false;
      unsigned last = first;
      if (dash < item.size()) {
        const auto [lastEnd, lastError] =
            std::from_chars(item.data() + dash + 1, item.data() + item.size(), last);
        if (lastError != std::errc() || lastEnd != item.data() + item.size()) return false;
      }
      if (first > last || last >= CPU_SETSIZE) return false;
      for (unsigned core = first; core <= last; ++core) CPU_SET(core, &Cores);
    }
    Pinned = CPU_COUNT(&Cores) > 0;
    return Pinned;
  }

  void Prepare(QProcess& process, const QStringList& arguments) const {
    process.setProgram(Path);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (Pinned) {
      // Runs in the child between fork and exec: only the affinity call, nothing that
      // could take a lock another thread of this process held at the fork.
      process.setChildProcessModifier(
          [cores = Cores] { ::sched_setaffinity(0, sizeof cores, &cores); });
    }
  }
};

/// The hand-over's own algorithm (queue, mutex, condition variable, eventfd wake-up) on a
/// plain thread that polls the eventfd: what a call costs without Qt's event loop.
class TBareHandOver {
 public:
  TBareHandOver() : FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), FLoop([this] { Loop(); }) {}
  ~TBareHandOver() {
    FStop = true;
    Wake();
    FLoop.join();
    ::close(FWakeFd);
  }
  TBareHandOver(const TBareHandOver&) = delete;
  TBareHandOver& operator=(const TBareHandOver&) = delete;

  void Call(std::function<void()> call) {
    auto pending = std::make_shared<TPending>();
    pending->Call = std::move(call);
    std::unique_lock lock(FLock);
    const bool wake = FQueue.empty();
    FQueue.push_back(pending);
    if (wake) Wake();
    FDone.wait(lock, [&] { return pending->Done; });
  }

  clockid_t LoopClock() {
    clockid_t clock{};
    pthread_getcpuclockid(FLoop.native_handle(), &clock);
    return clock;
  }

 private:
  struct TPending {
    std::function<void()> Call;
    bool Done = false;
  };

  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(FWakeFd, &one, sizeof one);
  }

  void Loop() {
    while (!FStop) {
      pollfd p{FWakeFd, POLLIN, 0};
      ::poll(&p, 1, 100);
      std::uint64_t count;
      while (::read(FWakeFd, &count, sizeof count) > 0) {
      }
      std::deque<std::shared_ptr<TPending>> batch;
      {
        std::lock_guard lock(FLock);
        batch.swap(FQueue);
      }
      if (batch.empty()) continue;
      for (const auto& pending : batch) pending->Call();
      {
        std::lock_guard lock(FLock);
        for (const auto& pending : batch) pending->Done = true;
      }
      FDone.notify_all();
    }
  }

  const int FWakeFd;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::condition_variable FDone;
  std::deque<std::shared_ptr<TPending>> FQueue;
  std::thread FLoop;  // last: it starts once everything above stands
};

struct TCallFigure {
  double WallUs = 0;     // wall time per call
  double LoopCpuUs = 0;  // CPU time of the thread that carries the calls out, per call
};

/// Runs threads x calls of call() on worker threads while the UI thread runs its event
/// loop; the UI thread's CPU clock is read before and after.
TCallFigure MeasureOnForm(int threads, int calls, const std::function<void()>& call) {
  std::atomic<int> running{threads};
  QEventLoop loop;
  std::vector<std::thread> workers;
  const double cpuBefore = ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID);
  const TClock::time_point start = TClock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < calls; ++i) call();
      if (--running == 0)
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
  }
  bool timedOut = false;
  QTimer::singleShot(WaitLimitMs, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  loop.exec();
  const TClock::time_point end = TClock::now();
  const double cpuAfter = ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID);
  if (timedOut) {
    std::fprintf(stderr, "hand-over measurement stuck after %d ms; giving up\n", WaitLimitMs);
    std::fflush(stdout);
    std::_Exit(1);
  }
  for (std::thread& worker : workers) worker.join();
  const double total = static_cast<double>(threads) * calls;
  return {Micros(end - start) / total, (cpuAfter - cpuBefore) / total};
}

TCallFigure MeasureBare(int threads, int calls) {
  TBareHandOver handOver;
  const clockid_t clock = handOver.LoopClock();
  std::vector<std::thread> workers;
  const double cpuBefore = ThreadCpuMicros(clock);
  const TClock::time_point start = TClock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < calls; ++i) handOver.Call([] {});
    });
  }
  for (std::thread& worker : workers) worker.join();
  const TClock::time_point end = TClock::now();
  const double cpuAfter = ThreadCpuMicros(clock);
  const double total = static_cast<double>(threads) * calls;
  return {Micros(end - start) / total, (cpuAfter - cpuBefore) / total};
}

void CrossingCost(app::TMForm& form, bool isShort) {
  const int calls = isShort ? 2000 : 20000;
  // The log is filled first, so that every line meets the same rolling log whatever the
  // number of crossings; (b) and (d) show what a growing log adds.
  while (form.Logger->Store().CharCount() + static_cast<int>(LogLine.size()) + 2 <=
         log::TLineStore::Capacity) {
    form.AddLog(LogLine);
  }
  QApplication::processEvents();
  std::printf(
      "(a) one crossing to the UI thread, waited for (%d per thread; the log full and rolling)\n",
      calls);
  std::printf("    %-36s %7s %14s %22s %14s\n", "crossing", "threads", "wall us/each",
              "UI-thread CPU us/each", "wall vs bare");
  app::THandOver& handOver = form.HandOver();
  for (const int threads : {1, 8}) {
    const TCallFigure bare = MeasureBare(threads, calls);
    const TCallFigure repaint = MeasureOnForm(threads, calls, [&handOver] {
      handOver.RepaintStatusBar();
      handOver.Flush();
    });
    const TCallFigure line = MeasureOnForm(threads, calls, [&handOver] {
      handOver.AddLog(LogLine, {net::NowMsecs(), 1, {}, {}});
      handOver.Flush();
    });
    std::printf("    %-36s %7d %14.2f %22.2f %13.2fx\n", "bare queue + eventfd + poll (ref.)",
                threads, bare.WallUs, bare.LoopCpuUs, 1.0);
    std::printf("    %-36s %7d %14.2f %22.2f %13.2fx\n", "a status bar repaint, Flush()", threads,
                repaint.WallUs, repaint.LoopCpuUs, repaint.WallUs / bare.WallUs);
    std::printf("    %-36s %7d %14.2f %22.2f %13.2fx\n", "a 45-character line, Flush()", threads,
                line.WallUs, line.LoopCpuUs, line.WallUs / bare.WallUs);
  }
}

/// Microseconds per AddLog on the UI thread, events processed every 100 lines.
double AppendCost(app::TMForm& form, int lines) {
  const TClock::time_point start = TClock::now();
  for (int i = 0; i < lines; ++i) {
    form.AddLog(LogLine);
    if (i % 100 == 99) QApplication::processEvents();
  }
  QApplication::processEvents();
  return Micros(TClock::now() - start) / lines;
}

void LogAppendCost(bool isShort) {
  const int rounds = isShort ? 1 : 3;
  constexpr int EmptyLines = 1000;  // 47 characters each: they fit without rolling
  const int fullLines = isShort ? 2000 : 10000;
  std::vector<double> empty;
  std::vector<double> full;
  for (int round = 0; round < rounds; ++round) {
    app::TMForm form(0);
    if (!ShowAndActivate(form, 10000)) {
      std::printf("(b) the window was not activated within 10 s\n");
      return;
    }
    empty.push_back(AppendCost(form, EmptyLines));
    while (form.Logger->Store().CharCount() + static_cast<int>(LogLine.size()) + 2 <=
           log::TLineStore::Capacity) {
      form.AddLog(LogLine);
    }
    QApplication::processEvents();
    full.push_back(AppendCost(form, fullLines));
    if (form.Logger->Store().CharCount() > log::TLineStore::Capacity)
      std::printf("    log above its capacity!\n");
  }
  const double emptyUs = Percentile(empty, 0.5);
  const double fullUs = Percentile(full, 0.5);
  std::printf("(b) one AddLog on the UI thread, events processed every 100 lines (median of %d)\n",
              rounds);
  std::printf("    empty log (first %d lines)        %8.2f us/line\n", EmptyLines, emptyUs);
  std::printf("    full log (%d characters, rolling) %8.2f us/line   %.2fx the empty log\n",
              log::TLineStore::Capacity, fullUs, fullUs / emptyUs);
}

void CommandsUnderLoad(app::TMForm& form, bool isShort, const TLoad& loadGenerator) {
  // Enough probes that p99 is not simply the slowest of a handful.
  const int loadedProbes = isShort ? 50 : 200;
  constexpr auto ProbeInterval = std::chrono::milliseconds(100);
  std::printf("(c) \"help\" typed into the command box: due time to help text in the log\n");
  {
    QEventLoop loop;
    TStallProbe idle(form, std::chrono::milliseconds(100), 10, [&loop] { loop.quit(); });
    idle.Start(std::chrono::milliseconds(100));
    QTimer::singleShot(WaitLimitMs, &loop, [&loop] { loop.quit(); });
    loop.exec();
    std::printf("    %s\n", idle.Summary("idle listener").c_str());
  }

  QProcess load;
  // The probes end the load; the limit only stops a run whose probes came to a halt.
  const int limitMs = static_cast<int>(3 * loadedProbes * ProbeInterval.count()) + 10000;
  loadGenerator.Prepare(load, {"--port", QString::number(form.Listener().Server().BoundPort()),
                               "--mode", "http", "--concurrency", "64", "--count", "100000000",
                               "--time-limit-ms", QString::number(limitMs)});
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&load, &QProcess::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  load.start();
  if (!load.waitForStarted(5000)) {
    std::printf("    could not start %s\n", qPrintable(loadGenerator.Path));
    return;
  }
  // The UI thread's CPU over the whole load, for its share of each connection.
  const double cpuAtLoadStart = ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID);
  double cpuAtLoadEnd = 0;
  QObject::connect(&load, &QProcess::finished, &loop,
                   [&] { cpuAtLoadEnd = ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID); });
  double cpuBefore = 0;
  TClock::time_point probeStart;
  double cpuShare = 0;
  TStallProbe loaded(form, ProbeInterval, loadedProbes, [&] {
    cpuShare =
        (ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID) - cpuBefore) / Micros(TClock::now() - probeStart);
    load.terminate();  // SIGTERM: the generator finishes its cycles and reports
  });
  // One second of load first, so that the probes see the listener in its steady state.
  QTimer::singleShot(1000, &loop, [&] {
    cpuBefore = ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID);
    probeStart = TClock::now();
  });
  loaded.Start(std::chrono::milliseconds(1000));
  QTimer::singleShot(limitMs + 20000, &loop, [&loop] { loop.quit(); });
  loop.exec();
  if (!finished) {
    load.kill();
    std::printf("    the load generator did not end in time; killed\n");
  }
  std::printf("    %s\n", loaded.Summary("64 clients, http mode").c_str());
  std::printf("    UI thread busy %.0f%% of the time while probing\n", cpuShare * 100);
  const QString result = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
  std::printf("    load meanwhile: %s\n", qPrintable(result));
  const qsizetype doneAt = result.indexOf(QStringLiteral(" done="));
  const long done =
      doneAt < 0 ? 0 : result.mid(doneAt + 6).section(QLatin1Char(' '), 0, 0).toLong();
  if (finished && done > 0) {
    std::printf("    UI-thread CPU per connection under this load: %.1f us (%ld connections)\n",
                (cpuAtLoadEnd - cpuAtLoadStart) / static_cast<double>(done), done);
  }
}

/// Counts the paint events every widget of the application receives.
class TPaintCounter : public QObject {
 public:
  std::map<QString, long> Paints;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      QString name = QString::fromLatin1(watched->metaObject()->className());
      if (!watched->objectName().isEmpty()) name += QStringLiteral(" ") + watched->objectName();
      if (watched->objectName().isEmpty() && watched->parent() &&
          !watched->parent()->objectName().isEmpty()) {
        name += QStringLiteral(" in ") + watched->parent()->objectName();
      }
      ++Paints[name];
    }
    return false;
  }
};

/// Runs the load generator to its end while the event loop runs; its RESULT line.
QString RunLoad(const TLoad& loadGenerator, const QStringList& arguments, int limitMs) {
  QProcess load;
  loadGenerator.Prepare(load, arguments);
  QEventLoop loop;
  QObject::connect(&load, &QProcess::finished, &loop, [&loop] { loop.quit(); });
  load.start();
  if (!load.waitForStarted(5000)) return QStringLiteral("could not start ") + loadGenerator.Path;
  QTimer::singleShot(limitMs, &loop, [&loop] { loop.quit(); });
  loop.exec();
  if (load.state() != QProcess::NotRunning) {
    load.kill();
    load.waitForFinished(5000);
    return QStringLiteral("the load generator did not end in time; killed");
  }
  return QString::fromUtf8(load.readAllStandardOutput()).trimmed();
}

void OneConnectionAtATime(app::TMForm& form, bool isShort, const TLoad& loadGenerator) {
  const int connections = isShort ? 100 : 300;
  std::printf("(d) the UI thread serving %d http connections one at a time\n", connections);
  TPaintCounter counter;
  QApplication::processEvents();
  qApp->installEventFilter(&counter);
  const double cpuBefore = ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID);
  const QString result = RunLoad(
      loadGenerator,
      {"--port", QString::number(form.Listener().Server().BoundPort()), "--mode", "http",
       "--concurrency", "1", "--count", QString::number(connections), "--time-limit-ms", "60000"},
      90000);
  const double cpu = ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID) - cpuBefore;
  qApp->removeEventFilter(&counter);
  std::printf("    load: %s\n", qPrintable(result));
  std::printf("    UI-thread CPU per connection: %.1f us\n", cpu / connections);
  std::vector<std::pair<long, QString>> ranked;
  for (const auto& [name, count] : counter.Paints) ranked.emplace_back(count, name);
  std::sort(ranked.rbegin(), ranked.rend());
  std::printf("    paint events per connection:");
  int shown = 0;
  for (const auto& [count, name] : ranked) {
    const double perConnection = static_cast<double>(count) / connections;
    if (perConnection < 0.5) break;
    std::printf("%s %s %.1f", shown++ % 4 == 0 ? "\n     " : ",", qPrintable(name), perConnection);
  }
  std::printf("\n");

  const auto repaintCost = [](const char* what, QWidget* widget) {
    constexpr int Repaints = 200;
    const double cpuStart = ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID);
    const TClock::time_point start = TClock::now();
    for (int i = 0; i < Repaints; ++i) widget->repaint();
    std::printf("    one repaint of %-30s %8.0f us wall %8.0f us UI-thread CPU\n", what,
                Micros(TClock::now() - start) / Repaints,
                (ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID) - cpuStart) / Repaints);
  };
  repaintCost("the status bar", form.StatusBar);
  repaintCost("one status panel", form.StatusBar->Panel(2));
  repaintCost("the log's vertical scroll bar", form.Logger->verticalScrollBar());
  repaintCost("the log's text area", form.Logger->viewport());
  repaintCost("the whole window", &form);
}

/// Runs the event loop until the listener has no connection left (its last disconnect
/// report is carried out); false after timeoutMs.
bool WaitForNoConnections(app::TMForm& form, int timeoutMs) {
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (form.Listener().Server().ConnectionCount() > 0) {
    if (TClock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void CrossingsPerConnection(app::TMForm& form, bool isShort, const TLoad& loadGenerator) {
  const int connections = isShort ? 200 : 1000;
  std::printf(
      "(e) crossings to the UI thread (a connection's thread hands its reports over), %d "
      "connections\n"
      "    one at a time, each request sent in one piece\n",
      connections);
  double perHttp = 0;
  for (const bool echo : {false, true}) {
    const char* mode = echo ? "echo" : "http";
    form.Listener().SetEchoMode(echo);
    if (!WaitForNoConnections(form, 10000)) {
      std::printf("    connections from before did not end within 10 s\n");
      return;
    }
    const std::uint64_t before = form.HandOver().Crossings();
    const QString result = RunLoad(
        loadGenerator,
        {"--port", QString::number(form.Listener().Server().BoundPort()), "--mode", mode,
         "--concurrency", "1", "--count", QString::number(connections), "--time-limit-ms", "60000"},
        90000);
    const bool ended = WaitForNoConnections(form, 10000);
    const double perConnection =
        static_cast<double>(form.HandOver().Crossings() - before) / connections;
    std::printf("    %-4s %7.2f crossings per connection", mode, perConnection);
    if (echo) std::printf(", %+.2f against http", perConnection - perHttp);
    std::printf("%s\n", ended ? "" : "  (connections still open after 10 s)");
    if (!echo) perHttp = perConnection;
    std::printf("         load: %s\n", qPrintable(result));
  }
  form.Listener().SetEchoMode(false);
}

int Main(int argc, char** argv) {
  const TArgs args(argc, argv);
  const bool isShort = args.Has("--short");
  std::setlocale(LC_ALL, "");
  UseOffscreenPlatform();
  vornapax::net::RaiseDescriptorLimit();
  net::IgnoreSigPipe();
  QApplication application(argc, argv);
  ReportFailuresOnStderr();
  const std::string_view loadArg = args.Text("--load", {});
  TLoad loadGenerator;
  loadGenerator.Path =
      loadArg.empty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/bench_load")
                      : QString::fromUtf8(loadArg.data(), static_cast<qsizetype>(loadArg.size()));
  const std::string_view loadCores = args.Text("--load-cores", {});
  if (!loadCores.empty() && !loadGenerator.SetCores(loadCores)) {
    std::fprintf(stderr, "--load-cores wants a list of cores such as 2,3,8-11, not \"%.*s\"\n",
                 static_cast<int>(loadCores.size()), loadCores.data());
    return 2;
  }

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("UI figures (bench_ui, %d cores%s%s)\n", cores,
              loadGenerator.Pinned ? ", the load generator on cores of its own" : "",
              isShort ? ", short" : "");
  // Each part gets a window of its own, with a log and panels as after a fresh start.
  const auto onNewWindow = [](const std::function<void(app::TMForm&)>& part) {
    app::TMForm form(0);
    if (!ShowAndActivate(form, 10000)) {
      std::printf("the window was not activated within 10 s\n");
      return false;
    }
    part(form);
    std::fflush(stdout);
    return true;
  };
  if (!onNewWindow([&](app::TMForm& form) { CrossingCost(form, isShort); })) return 1;
  LogAppendCost(isShort);
  std::fflush(stdout);
  if (!onNewWindow([&](app::TMForm& form) { CommandsUnderLoad(form, isShort, loadGenerator); }))
    return 1;
  if (!onNewWindow([&](app::TMForm& form) { OneConnectionAtATime(form, isShort, loadGenerator); }))
    return 1;
  if (!onNewWindow(
          [&](app::TMForm& form) { CrossingsPerConnection(form, isShort, loadGenerator); }))
    return 1;
  return 0;
}

}  // namespace
}  // namespace vornapax::bench

int main(int argc, char** argv) { return vornapax::bench::Main(argc, argv); }
