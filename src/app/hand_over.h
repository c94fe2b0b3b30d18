// Carrying out calls from other threads on the UI thread.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QSocketNotifier;

namespace vornapax::gui {

class TLogView;
class TStatusBar;

/// A thread other than the UI thread collects its reports (a log line, a status panel's
/// text, a status bar repaint, or any call) and hands them to the UI thread together
/// (Flush), then waits until they have been carried out, in its order, and gets back the
/// first failure; the reports after a failure are not carried out. So a thread crosses
/// over only where it is about to do something that others can see: everything it
/// posted before is then on the screen. A batch that grows to a bound (BatchCalls,
/// BatchBytes, BatchAge) is handed over by the post that reaches it, which waits as a
/// Flush does: a thread that never reaches a wait point holds no more than that, and
/// what it reports shows while it goes on.
///
/// A batch is a flat list of reports kept for reuse, so a post allocates nothing but its
/// text. The window is not painted in the middle of a pass, so of the texts a status
/// panel gets in one pass only the last is set, once, and the status bar's repaint is
/// asked for once, at the end of the pass (and before any call posted after them, which
/// might look). A pass wakes one of the callers whose batches it carried out, and each
/// woken caller wakes two more: a wake-up costs the UI thread more than a batch.
///
/// While the listener is started or stopped (a TStartStopScope is alive) nobody waits:
/// waiters already blocked are released, new batches are only queued, and the queue is
/// carried out, in order, when the last scope ends, so no report is lost and a stop that
/// waits for the calling threads cannot deadlock.
///
/// A thread that posts ends, or hands its batch over, before the hand-over is destroyed
/// (the listener stops, and joins its threads, before the window's hand-over goes).
class THandOver : public QObject {
  Q_OBJECT

 public:
  /// Line and panel reports go to log and statusBar, which outlive the hand-over; a
  /// hand-over without them carries calls only.
  explicit THandOver(TLogView* log = nullptr, TStatusBar* statusBar = nullptr,
                     QObject* parent = nullptr);
  ~THandOver() override;

  /// What the posted reports not yet carried out hold, in the whole process: the posts,
  /// and their bytes (each report, and the bytes of its text or what its poster said a
  /// call carries).
  struct THeld {
    std::size_t Calls = 0;
    std::size_t Bytes = 0;
  };

  /// A thread hands its batch over, and waits, also when the batch reaches any of these:
  /// so many posts, so many bytes (as counted in Held), or its first post so long ago.
  /// An HTTP request of a few hundred lines that arrives in one piece stays within them.
  static constexpr std::size_t BatchCalls = 1024;
  static constexpr std::size_t BatchBytes = 256 * 1024;
  static constexpr auto BatchAge = std::chrono::milliseconds(5);
  /// What one report counts in Held().Bytes besides its text.
  static constexpr std::size_t CallBytes = 32;
  /// Batches handed over by FlushNoWait that may wait in the queue at once; past that,
  /// FlushNoWait waits as Flush does, so that a flood of them holds bounded memory.
  static constexpr std::size_t MaxUnawaited = 256;

  /// From any thread but the UI thread (on the UI thread each is carried out at once):
  /// a line for the log (TLogView::Append) ...
  void PostLine(QString line);
  /// ... a status panel's text (TStatusBar::SetPanelText) ...
  void PostPanel(int panel, QString text);
  /// ... a repaint of the status bar (TStatusBar::RepaintSoon) ...
  void PostStatusRepaint();
  /// ... or any call. bytes: what the call carries besides itself, for Held(). Added to
  /// this thread's batch, to be handed over by its next Flush, or at once (and then as a
  /// Flush: it waits and may throw) if the batch has reached a bound.
  void Post(std::function<void()> call, std::size_t bytes = 0);
  /// Hands this thread's batch over and waits until it has been carried out; throws the
  /// first failure of it. Nothing to hand over: returns at once.
  void Flush();
  /// Hands this thread's batch over without waiting for it, for a batch whose outcome
  /// nobody can tell from its being posted (appends and panel texts never fail), such as
  /// a connection's last reports. A failure in it is dropped. While MaxUnawaited such
  /// batches wait already, it waits as Flush does.
  void FlushNoWait();
  /// Post, then Flush.
  void Call(std::function<void()> call);
  bool OnUiThread() const noexcept { return std::this_thread::get_id() == FUiThread; }

  /// Carries out every queued batch (UI thread); the wake-up notifier calls it too.
  void RunPending();

  /// How many times a thread has handed a batch over.
  std::uint64_t Crossings() const noexcept { return FCrossings.load(std::memory_order_relaxed); }
  /// How many handed-over batches are in use in the process (queued, being carried out,
  /// or not yet seen done by their caller): none once every batch handed over has been
  /// carried out and every caller has left.
  static std::size_t LiveRecords() noexcept { return FLiveRecords.load(std::memory_order_relaxed); }
  /// Posted and not yet carried out (or dropped), now: what was handed over, and what
  /// each thread posted before its last 64th post (the rest is counted at its flush).
  static THeld Held() noexcept;
  /// The most that was held at once since the last ResetPeakHeld.
  static THeld PeakHeld() noexcept;
  /// The peaks start again from what is held now.
  static void ResetPeakHeld() noexcept;

  /// Around a start or a stop of the listener, on the thread that starts or stops it
  /// (the listener's own hooks call them, see TIdTCPServer::OnStartStopBegin): a stop
  /// waits for the connection threads, and so does a start that fails after its first
  /// accepting thread began, so meanwhile no flush waits. They count: a stop inside a
  /// start (the start failed) keeps the flushes released until the start has ended
  /// too. The last end carries the queue out at once on the UI thread, or wakes the UI
  /// thread for it from any other.
  void BeginStartStop();
  void EndStartStop();

  /// BeginStartStop while it lives.
  class TStartStopScope {
   public:
    explicit TStartStopScope(THandOver& handOver) : FHandOver(handOver) {
      FHandOver.BeginStartStop();
    }
    ~TStartStopScope() { FHandOver.EndStartStop(); }
    TStartStopScope(const TStartStopScope&) = delete;
    TStartStopScope& operator=(const TStartStopScope&) = delete;

   private:
    THandOver& FHandOver;
  };

  /// How long one pass may go on taking batches, so that the window's own events (input,
  /// timers, paints) still come through under a flood.
  static constexpr auto MaxPass = std::chrono::milliseconds(5);

 private:
  static constexpr int Panels = 3;  // the status bar's

  struct TReport {
    enum class TKind : std::uint8_t { Line, Panel, StatusRepaint, Call };
    TKind Kind = TKind::Call;
    std::uint8_t Panel = 0;
    QString Text;  // of a line or a panel
  };

  struct TBatch;
  // The panel texts and the status bar repaint that a pass has met and not yet set.
  struct TPass {
    std::array<QString, Panels> Texts;
    std::array<bool, Panels> Set{};
    bool Repaint = false;
  };

  // The batch a thread fills, for the one hand-over it posts to (a connection thread
  // only ever talks to one window).
  struct TThreadBatch;
  static thread_local TThreadBatch FPosted;

  TBatch& Filling();  // this thread's batch, taken from the free ones at its first post
  void Counted(TBatch& batch, std::size_t bytes);  // a post added: the bounds
  void HandOver(bool wait);
  std::unique_ptr<TBatch> TakeFree();                     // under FLock
  void GiveBack(std::unique_ptr<TBatch> batch) noexcept;  // under FLock
  void WakeUiThread();  // the notifier's eventfd; called without the lock
  void CarryOut(TBatch& batch, TPass& pass);
  void Apply(TPass& pass);

  static inline std::atomic<std::size_t> FLiveRecords{0};
  static inline std::atomic<std::size_t> FHeldCalls{0};
  static inline std::atomic<std::size_t> FHeldBytes{0};
  static inline std::atomic<std::size_t> FPeakCalls{0};
  static inline std::atomic<std::size_t> FPeakBytes{0};
  static void Hold(std::size_t calls, std::size_t bytes) noexcept;
  static void Release(std::size_t calls, std::size_t bytes) noexcept;

  TLogView* const FLog;
  TStatusBar* const FStatusBar;
  const std::thread::id FUiThread;
  int FWakeFd = -1;  // an eventfd: nothing but a counter crosses the threads through it
  QSocketNotifier* FNotifier = nullptr;
  int FLateWakeFd = -1;  // a timerfd: the wake-up for the batches nobody waits for
  QSocketNotifier* FLateNotifier = nullptr;
  std::atomic<std::uint64_t> FCrossings{0};

  std::mutex FLock;  // guards what follows, and each queued batch's outcome
  std::vector<std::unique_ptr<TBatch>> FQueue;
  std::vector<std::unique_ptr<TBatch>> FTaken;  // the batches a pass carries out
  std::vector<TBatch*> FWoken;                  // ... and the callers it wakes
  std::vector<std::unique_ptr<TBatch>> FFree;   // emptied, for the next posts
  std::size_t FBatchCount = 0;  // batches made, freed with the hand-over: FFree has room for all
  std::size_t FUnawaited = 0;   // queued by FlushNoWait and not yet carried out
  bool FWakeSent = false;       // the eventfd was written and no pass has begun since
  bool FLateWakeSet = false;    // the timerfd was set and no pass has begun since
  bool FPassRunning = false;    // a pass is running and looks at the queue before it ends
  int FStartStops = 0;          // TStartStopScopes alive: no flush waits while there are any
};

}  // namespace vornapax::gui
