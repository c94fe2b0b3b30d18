// Carrying out calls from other threads on the UI thread.
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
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
class THandOver : public QObject {
  Q_OBJECT

 public:
  explicit THandOver(QObject* parent = nullptr);
  ~THandOver() override;

  /// From the UI thread: runs call at once. From any other thread: as described above.
  void Call(std::function<void()> call);
  bool OnUiThread() const noexcept { return std::this_thread::get_id() == FUiThread; }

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

 private:
  struct TPending {
    std::function<void()> Call;
    // Each caller waits on its own condition, so that a pass wakes the callers whose
    // calls it carried out and nobody else.
    std::condition_variable Wake;
    bool Done = false;
    // The failure goes back as its message, not as the exception object: that would be
    // released on whichever thread lets go of it last, under a reference count that
    // lives in the runtime library, where ThreadSanitizer cannot see it.
    bool Failed = false;
    std::string FailureMessage;
  };

  void BeginStop();
  void EndStop();

  const std::thread::id FUiThread;
  int FWakeFd = -1;  // an eventfd: nothing but a counter crosses the threads through it
  QSocketNotifier* FNotifier = nullptr;
  std::function<void()> FAfterPass;

  std::mutex FLock;
  std::deque<std::shared_ptr<TPending>> FQueue;
  bool FStopping = false;
};

}  // namespace vornapax::gui
