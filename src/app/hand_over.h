// The listener's reports, carried from the connection threads to the window's log and
// status bar on the UI thread.
#pragma once

#include <QObject>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "listener/listener.h"
#include "log/log_entry.h"

namespace vornapax::gui {
class TStatusBar;
}  // namespace vornapax::gui

namespace vornapax::log {
class TLogView;
}  // namespace vornapax::log

namespace vornapax::app {

/// The listener's report sink. A connection's thread adds its reports (a log line, a
/// status panel's text, a status bar repaint) to a batch of its own; a flush hands the
/// batch to the UI thread in one crossing and waits until it has been carried out, in
/// the thread's order; FlushNoWait hands it over without waiting. A batch that reaches a
/// bound (BatchReports, BatchBytes, BatchAge) is flushed by the report that reaches it,
/// so a thread that never waits holds no more than that and what it reports shows while
/// it goes on.
///
/// A batch is its thread's while the thread fills it or waits for it, and the queue's
/// once handed over without waiting: the UI thread then gives it back to the free ones.
/// Batches are freed only with the hand-over. A waiting caller waits on its own batch, so
/// that a round wakes the callers it served and nobody else.
///
/// While the listener stops (a TStopScope is alive) the UI thread waits for the
/// connection threads, so nobody waits for it: waiting callers are released, batches are
/// queued only, and a report that reaches the bound of reports or bytes ends its
/// connection (the stop is ending it anyway) instead of waiting, so that a connection
/// holds no more than the batch it was released from and one more. The queue is carried
/// out, in order, when the last scope ends.
///
/// Every connection thread ends before the hand-over is destroyed (the listener stops,
/// and joins its threads, before the window's hand-over goes).
class THandOver final : public QObject, public listener::TReportSink {
  Q_OBJECT

 public:
  using TClock = std::chrono::steady_clock;

  /// log and statusBar outlive the hand-over.
  THandOver(log::TLogView& log, gui::TStatusBar& statusBar, QObject* parent = nullptr);
  ~THandOver() override;

  /// A batch is flushed, and waited for, by the report that makes it reach any of these:
  /// so many reports, so many bytes (as counted in Held), or its first report so long
  /// ago. An HTTP request of a few hundred lines that arrives in one piece stays within
  /// them.
  static constexpr std::size_t BatchReports = 1024;
  static constexpr std::size_t BatchBytes = 256 * 1024;
  static constexpr auto BatchAge = std::chrono::milliseconds(5);
  /// What one report counts in Held().Bytes besides its texts and bytes.
  static constexpr std::size_t ReportBytes = 32;
  /// What the batches handed over without waiting may hold at once (as counted in Held);
  /// past that FlushNoWait waits as Flush does, so that they hold bounded memory.
  static constexpr std::size_t MaxUnawaitedBytes = 1024 * 1024;
  /// How long one pass goes on carrying out batches before it lets the window's own
  /// events (input, timers, paints) through; it comes back for the rest after them.
  static constexpr auto PassBudget = std::chrono::milliseconds(5);
  /// How long a caller that waits alone watches for its batch to be carried out before
  /// it sleeps: a wake-up from sleep costs about as much as the pass it waits for.
  static constexpr auto CallerSpin = std::chrono::microseconds(50);

  // The report sink, on a connection's thread (never on the UI thread).
  void AddLog(const std::string& text, const listener::TLineFacts& facts) override;
  void SetPanel(int panel, const std::string& text) override;
  void RepaintStatusBar() override;
  /// Hands this thread's batch over and waits until it has been carried out; returns at
  /// once when there is nothing to hand over.
  void Flush() override;
  /// Hands this thread's batch over without waiting for it, unless the batches handed
  /// over so already hold MaxUnawaitedBytes: then it waits as Flush does.
  void FlushNoWait() override;
  /// From an accepting thread: the notice's text for the panel, or, once it is gone, an
  /// empty panel if the panel still shows it (a connection's report may have taken the
  /// panel since: that text stays); handed over without waiting.
  void ShowNotice(int panel, const std::string& text, bool shown) override;

  /// A pass (UI thread): carries out the queued batches, in order, for at most
  /// PassBudget (one batch more at most), and wakes the callers of those carried out.
  /// The wake-up calls it.
  void CarryOutPending();

  /// What the reports handed over and not yet carried out hold, in the whole process.
  struct THeld {
    std::size_t Reports = 0;
    std::size_t Bytes = 0;  ///< ReportBytes a report, its texts as UTF-16 and its bytes
  };
  static THeld Held() noexcept;
  /// The most that was held at once since the last ResetPeakHeld.
  static THeld PeakHeld() noexcept;
  static void ResetPeakHeld() noexcept;
  /// Batches handed over and not yet carried out, in the whole process.
  static std::size_t PendingBatches() noexcept {
    return FPendingBatches.load(std::memory_order_relaxed);
  }
  /// How many batches have crossed (been handed over).
  std::uint64_t Crossings() const noexcept { return FCrossings.load(std::memory_order_relaxed); }

  /// Around a stop of the listener, on the thread that stops it (the listener's hooks,
  /// TIdTCPServer::OnStopBegin and OnStopEnd, call them). They count: the last end
  /// carries the queue out at once on the UI thread, or wakes the UI thread for it.
  void BeginStop();
  void EndStop();
  /// BeginStop while it lives.
  class TStopScope {
   public:
    explicit TStopScope(THandOver& handOver) : FHandOver(handOver) { FHandOver.BeginStop(); }
    ~TStopScope() { FHandOver.EndStop(); }
    TStopScope(const TStopScope&) = delete;
    TStopScope& operator=(const TStopScope&) = delete;

   private:
    THandOver& FHandOver;
  };

  /// The clock a pass reads against PassBudget; only a test puts another one here.
  std::function<TClock::time_point()> PassClock = [] { return TClock::now(); };

 private:
  struct TReport {
    enum class TKind : std::uint8_t { Line, Panel, Notice, NoticeEnd, StatusRepaint };
    // Notice: the panel shows Entry.Text over its other texts until a NoticeEnd.
    TKind Kind = TKind::Line;
    std::uint8_t Panel = 0;
    log::TLogEntry Entry;  // a panel's text in Entry.Text
  };
  struct TBatch;
  // The waiting callers of one round, in its order. The UI thread wakes the first; each
  // woken caller wakes the two after it in the tree (2i+1, 2i+2) and takes itself out,
  // so that the UI thread pays for one wake-up a round however many callers wait.
  struct TWakeTree {
    std::vector<TBatch*> Waiters;  // guarded by FLock; null once its caller has left
  };
  struct TBatch {
    TBatch() { Reports.reserve(16); }  // a connection's reports, but for a stream's
    // Lets go of its reports, keeping room for the next ones (a stream's room goes).
    void Empty();
    std::vector<TReport> Reports;
    std::size_t Added = 0;  // the reports added, those that took another's place too
    std::size_t Bytes = 0;  // as counted in Held
    // The report that holds each panel's text, and the status bar repaint, if any: a later
    // one of the same takes its place (nobody sees the one it replaces).
    std::array<int, 3> PanelAt{-1, -1, -1};
    int RepaintAt = -1;
    TClock::time_point Since;  // its first report
    // Guarded by FLock from its crossing on (the UI thread empties the reports meanwhile).
    std::uint64_t Ticket = 0;      // its place in the order of crossings
    std::size_t CrossedBytes = 0;  // Bytes when it crossed
    bool QueueOwned = false;       // not waited for: the UI thread gives it back
    bool Waiting = false;          // its caller waits on CarriedOut
    // Notified after FLock is let go: the batch outlives its caller in the pool, so a
    // late wake-up finds it there, and a later caller of it only wakes to look again.
    std::condition_variable CarriedOut;
    std::shared_ptr<TWakeTree> Tree;  // once carried out, while its caller waits
    std::size_t TreeIndex = 0;
  };
  // The texts the panels get and whether the status bar is repainted, as a round of a
  // pass meets them: set once, at the end of the round.
  struct TPanels {
    std::array<QString, 3> Texts;
    std::array<bool, 3> Set{};
    bool Repaint = false;
  };

  // Wait: a flush; NoWait: a flush that waits only past MaxUnawaitedBytes; Aged: a
  // flush at BatchAge, which waits for nothing while a stop is open.
  enum class TCrossing { Wait, NoWait, Aged };
  void Add(TReport report, std::size_t bytes);  // may flush at a bound, and then throw
  bool Cross(TCrossing crossing);  // hands this thread's batch over; false: not waited for
  // A caller that waits alone watches for its batch for at most CallerSpin.
  void SpinUntilCarriedOut(std::uint64_t ticket) const noexcept;
  void WakeUiThread();
  void CarryOut(TBatch& batch, TPanels& panels);
  void SetPanels(TPanels& panels);
  void Pass(bool budgeted);

  static void Hold(std::size_t reports, std::size_t bytes) noexcept;
  static void Release(std::size_t reports, std::size_t bytes) noexcept;
  static inline std::atomic<std::size_t> FHeldReports{0};
  static inline std::atomic<std::size_t> FHeldBytes{0};
  static inline std::atomic<std::size_t> FPeakReports{0};
  static inline std::atomic<std::size_t> FPeakBytes{0};
  static inline std::atomic<std::size_t> FPendingBatches{0};

  // Every batch made, kept for the next threads that report until the hand-over and
  // every thread that has one of its batches have gone: a wake-up made after the lock is
  // let go may still reach a batch whose caller has gone, and finds it there (its next
  // caller, if any, looks at its own number and waits on).
  struct TBatchPool {
    TBatch* Take();
    void Give(TBatch* batch) noexcept;  // one taken from here

    std::mutex Lock;  // guards what follows
    std::vector<std::unique_ptr<TBatch>> All;
    std::vector<TBatch*> Free;  // room for every batch, so that giving one back never fails
  };
  // The batch this thread fills, for the one hand-over it reports to (a connection
  // thread only ever talks to one window), and the pool it comes from: that hand-over's.
  struct TThreadBatch {
    ~TThreadBatch();  // a batch the thread still has goes back to its pool
    std::shared_ptr<TBatchPool> Pool;
    TBatch* Batch = nullptr;
  };
  static thread_local TThreadBatch FThreadBatch;

  log::TLogView& FLog;
  gui::TStatusBar& FStatusBar;
  const std::thread::id FUiThread;
  // More than one core: a caller that watches for its batch leaves the UI thread a core.
  const bool FSpinAllowed;
  int FWakeFd = -1;  // an eventfd: nothing but a counter crosses the threads through it
  const std::shared_ptr<TBatchPool> FPool = std::make_shared<TBatchPool>();
  std::atomic<std::uint64_t> FCrossings{0};

  std::mutex FLock;  // guards what follows
  std::deque<TBatch*> FQueue;
  std::vector<TBatch*> FRound;  // the batches a pass carries out now, taken from FQueue
  std::uint64_t FTickets = 0;   // crossings so far: the last ticket handed out
  // Every batch up to this ticket has been carried out; written under FLock, read without
  // it only by a caller that watches for its own batch.
  std::atomic<std::uint64_t> FCarriedOut{0};
  bool FSpinning = false;           // a waiting caller watches FCarriedOut instead of sleeping
  int FSleeping = 0;                // callers asleep on their batch's condition variable
  std::size_t FUnawaitedBytes = 0;  // held by the queued batches nobody waits for
  bool FWakeSent = false;           // the eventfd was written and no pass has begun since
  bool FPassRunning = false;        // a pass runs and looks at the queue again before it ends
  int FStops = 0;                   // TStopScopes alive: nobody waits while there are any
};

}  // namespace vornapax::app
