// Carrying out calls from other threads on the UI thread.
#pragma once

#include <QObject>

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

class QSocketNotifier;

namespace vornapax::gui {

/// A thread other than the UI thread collects its calls (Post) and hands them to the UI
/// thread together (Flush), then waits until they have been carried out, in its order,
/// and gets back the first failure; the calls after a failure are not carried out. So
/// a thread crosses over only where it is about to do something that others can see:
/// everything it posted before is then on the screen. A batch that grows to a bound
/// (BatchCalls, BatchBytes, BatchAge) is handed over by the Post that reaches it, which
/// waits as a Flush does: a thread that never reaches a wait point holds no more than
/// that, and what it reports shows while it goes on.
///
/// While the listener is started or stopped (a TStartStopScope is alive) nobody waits:
/// waiters already blocked are released, new batches are only queued, and the queue is
/// carried out, in order, when the last scope ends, so no call is lost and a stop that
/// waits for the calling threads cannot deadlock.
class THandOver : public QObject {
  Q_OBJECT

 public:
  explicit THandOver(QObject* parent = nullptr);
  ~THandOver() override;

  /// What the posted calls not yet carried out hold, in the whole process: the calls,
  /// and their bytes (each call object, and the bytes its poster said it carries).
  struct THeld {
    std::size_t Calls = 0;
    std::size_t Bytes = 0;
  };

  /// A thread hands its batch over, and waits, also when the batch reaches any of these:
  /// so many calls, so many bytes (as counted in Held), or its first call so long ago.
  /// An HTTP request of a few hundred lines that arrives in one piece stays within them.
  static constexpr std::size_t BatchCalls = 1024;
  static constexpr std::size_t BatchBytes = 256 * 1024;
  static constexpr auto BatchAge = std::chrono::milliseconds(5);
  /// What one call counts in Held().Bytes besides the bytes its poster gives.
  static constexpr std::size_t CallBytes = sizeof(std::function<void()>);

  /// From the UI thread: runs call at once. From any other thread: adds it to that
  /// thread's batch, to be handed over by its next Flush, or at once (and then as a
  /// Flush: it waits and may throw) if the batch has reached a bound. bytes: what the
  /// call carries besides itself (the text of a log line), for Held().
  void Post(std::function<void()> call, std::size_t bytes = 0);
  /// Hands this thread's batch over and waits until it has been carried out; throws the
  /// first failure of it. Nothing to hand over: returns at once.
  void Flush();
  /// Post, then Flush.
  void Call(std::function<void()> call);
  bool OnUiThread() const noexcept { return std::this_thread::get_id() == FUiThread; }

  /// Carries out every queued batch (UI thread); the wake-up notifier calls it too.
  void RunPending();

  /// How many times a thread has handed a batch over.
  std::uint64_t Crossings() const noexcept { return FCrossings.load(std::memory_order_relaxed); }
  /// How many handed-over batches exist in the process (queued, being carried out, or
  /// not yet seen done by their caller): none once every caller has left.
  static std::size_t LiveRecords() noexcept { return FLiveRecords.load(std::memory_order_relaxed); }
  /// Posted and not yet carried out (or dropped), now: what was handed over, and what
  /// each thread posted before its last 64th call (the rest is counted at its flush).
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
  struct TBatch {
    TBatch() { FLiveRecords.fetch_add(1, std::memory_order_relaxed); }
    ~TBatch() {
      Release();
      FLiveRecords.fetch_sub(1, std::memory_order_relaxed);
    }
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;
    /// Lets go of the calls (carried out, or never to be).
    void Release() noexcept {
      THandOver::Release(Calls.size(), Bytes);
      Calls.clear();
      Bytes = 0;
    }

    std::vector<std::function<void()>> Calls;
    std::size_t Bytes = 0;  // as counted in Held()
    // Guarded by FLock. The failure goes back as its message, not as the exception
    // object: that would be released on whichever thread lets go of it last, under a
    // reference count in the runtime library, where ThreadSanitizer cannot see it.
    bool Done = false;
    bool Failed = false;
    std::string FailureMessage;
    std::condition_variable Wake;
  };

  // The calls a thread has posted and not yet handed over, for the one hand-over it
  // posts to (a connection thread only ever talks to one window).
  struct TThreadBatch;
  static thread_local TThreadBatch FPosted;

  void WakeUiThread();  // the notifier's eventfd; called without the lock
  void CarryOut(TBatch& batch);

  static inline std::atomic<std::size_t> FLiveRecords{0};
  static inline std::atomic<std::size_t> FHeldCalls{0};
  static inline std::atomic<std::size_t> FHeldBytes{0};
  static inline std::atomic<std::size_t> FPeakCalls{0};
  static inline std::atomic<std::size_t> FPeakBytes{0};
  static void Hold(std::size_t calls, std::size_t bytes) noexcept;
  static void Release(std::size_t calls, std::size_t bytes) noexcept;

  const std::thread::id FUiThread;
  int FWakeFd = -1;  // an eventfd: nothing but a counter crosses the threads through it
  QSocketNotifier* FNotifier = nullptr;
  std::atomic<std::uint64_t> FCrossings{0};

  std::mutex FLock;  // guards the queue, the flags below and each batch's outcome
  std::deque<std::shared_ptr<TBatch>> FQueue;
  bool FWakeSent = false;     // the eventfd was written and no pass has begun since
  bool FPassRunning = false;  // a pass is running and looks at the queue before it ends
  int FStartStops = 0;        // TStartStopScopes alive: no flush waits while there are any
};

}  // namespace vornapax::gui
