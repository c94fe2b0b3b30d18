// Carrying out calls from other threads on the UI thread.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QSocketNotifier;

namespace vornapax::gui {

/// A call made on another thread is queued for the UI thread and the caller waits until
/// it has been carried out, getting back its failure; calls of one thread are carried
/// out in that thread's order. While the UI thread stops the listener (a TStopScope is
/// alive) nobody waits: waiters already blocked are released, new calls are only queued,
/// and the queue is carried out, in order, when the scope ends, so no call is lost and
/// a stop that waits for the calling threads cannot deadlock.
///
/// Waking a sleeping thread costs far more than a call itself, so both sides wait a
/// little before they sleep: a pass of the UI thread goes on taking calls as long as
/// they keep coming (up to MaxPass), and a caller watches for its call to be done for
/// a while before it sleeps, as long as that leaves a core free for the UI thread.
class THandOver : public QObject {
  Q_OBJECT

 public:
  explicit THandOver(QObject* parent = nullptr);
  ~THandOver() override;

  /// From the UI thread: runs call at once. From any other thread: as described above.
  void Call(std::function<void()> call);
  bool OnUiThread() const noexcept { return std::this_thread::get_id() == FUiThread; }
  /// How many times a thread other than the UI thread has handed calls over and waited.
  std::uint64_t Crossings() const noexcept { return FCrossings.load(std::memory_order_relaxed); }

  /// Runs on the UI thread after each pass that carried out calls (one repaint per pass).
  void SetAfterPass(std::function<void()> afterPass) { FAfterPass = std::move(afterPass); }

  /// Carries out every queued call (UI thread); the wake-up notifier calls it too.
  void RunPending();

  class TStopScope {
   public:
    explicit TStopScope(THandOver& handOver) : FHandOver(handOver) { FHandOver.BeginStop(); }
    ~TStopScope() { FHandOver.EndStop(); }
    TStopScope(const TStopScope&) = delete;
    TStopScope& operator=(const TStopScope&) = delete;

   private:
    THandOver& FHandOver;
  };

  // How long each side waits before it sleeps, and how long one pass may last so that
  // the window's own events still come through.
  static constexpr auto CallerWatch = std::chrono::microseconds(50);
  static constexpr auto UiWatch = std::chrono::microseconds(250);
  static constexpr auto WakerWatch = std::chrono::microseconds(50);
  static constexpr auto MaxPass = std::chrono::milliseconds(5);

 private:
  enum class TState { Waiting, Sleeping, Done };
  struct TPending {
    std::function<void()> Call;
    TPending* Next = nullptr;         // the call queued before this one
    std::shared_ptr<TPending> Self;   // keeps the record while it is queued
    TPending* WakeNext = nullptr;     // in the waker's list
    std::shared_ptr<TPending> WakeSelf;  // keeps the record until its caller is woken
    // Waiting -> Done, or Waiting -> Sleeping (by the caller, under FLock) -> Done: the
    // UI thread takes the lock to wake the caller only when it went to sleep.
    std::atomic<TState> State{TState::Waiting};
    std::condition_variable Wake;
    // The failure goes back as its message, not as the exception object: that would be
    // released on whichever thread lets go of it last, under a reference count that
    // lives in the runtime library, where ThreadSanitizer cannot see it.
    bool Failed = false;
    std::string FailureMessage;
  };

  void WakeUiThread();
  bool CarryOutQueued();
  bool CarryOut(TPending& pending);
  void WakeCallers(TPending* sleepers, int count);
  void WakerMain();
  bool WatchForCalls(std::chrono::steady_clock::time_point passEnd) const;
  void WatchForDone(const TPending& pending) const;
  void BeginStop();
  void EndStop();

  const std::thread::id FUiThread;
  const bool FUiWatches;  // not on a single core, where watching only keeps callers out
  const int FWatchers;    // how many callers may watch at once, leaving cores to the rest
  int FWakeFd = -1;       // an eventfd: nothing but a counter crosses the threads through it
  QSocketNotifier* FNotifier = nullptr;
  std::function<void()> FAfterPass;

  // The queue: callers push onto this list, newest first, without a lock; the UI thread
  // takes the whole list at once and carries it out oldest first.
  std::atomic<TPending*> FQueued{nullptr};
  std::atomic<bool> FUiTaking{false};  // a pass is running and sees new calls unwoken
  std::atomic<bool> FWakeSent{false};  // the eventfd has been written since the pass began
  std::atomic<bool> FStopping{false};
  std::atomic<std::uint64_t> FCrossings{0};  // a figure only: it orders nothing
  mutable std::atomic<int> FWatching{0};
  std::mutex FLock;  // for callers that sleep, and the stop that releases them

  // Waking a sleeping caller is a system call that can take the UI thread tens of
  // microseconds, so when a pass finds several of them asleep, this thread wakes them.
  std::atomic<TPending*> FToWake{nullptr};
  std::atomic<bool> FWakerWatching{false};
  std::mutex FWakerLock;
  std::condition_variable FWakerWake;
  bool FWakerQuit = false;  // guarded by FWakerLock
  std::thread FWaker;
};

}  // namespace vornapax::gui
