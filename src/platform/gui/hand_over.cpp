#include "platform/gui/hand_over.h"

#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace vornapax::gui {

namespace {

using Clock = std::chrono::steady_clock;

// A thread adds its posts to the process's counters every so many calls, and the rest
// when it hands the batch over, so that the connection threads do not all write the
// same counters at every post. Held() is short by less than that per thread.
constexpr std::size_t PublishEvery = 64;
// A batch's age is looked at every so many calls: a thread posts them microseconds
// apart, unless it waits, and then it flushes anyway.
constexpr std::size_t AgeCheckEvery = 16;

void RaisePeak(std::atomic<std::size_t>& peak, std::size_t value) noexcept {
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

struct THandOver::TThreadBatch {
  ~TThreadBatch() { Release(PublishedCalls, PublishedBytes); }  // ended without a flush

  /// Adds what was posted since the last time to the process's counters.
  void Publish() noexcept {
    Hold(Calls.size() - PublishedCalls, Bytes - PublishedBytes);
    PublishedCalls = Calls.size();
    PublishedBytes = Bytes;
  }

  const THandOver* Owner = nullptr;
  std::vector<std::function<void()>> Calls;
  std::size_t Bytes = 0;
  std::size_t PublishedCalls = 0;  // of Calls and Bytes, as counted in Held() so far
  std::size_t PublishedBytes = 0;
  Clock::time_point Since;  // when the first of Calls was posted
};
thread_local THandOver::TThreadBatch THandOver::FPosted;

void THandOver::Hold(std::size_t calls, std::size_t bytes) noexcept {
  RaisePeak(FPeakCalls, FHeldCalls.fetch_add(calls, std::memory_order_relaxed) + calls);
  RaisePeak(FPeakBytes, FHeldBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void THandOver::Release(std::size_t calls, std::size_t bytes) noexcept {
  FHeldCalls.fetch_sub(calls, std::memory_order_relaxed);
  FHeldBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

THandOver::THeld THandOver::Held() noexcept {
  return {FHeldCalls.load(std::memory_order_relaxed), FHeldBytes.load(std::memory_order_relaxed)};
}

THandOver::THeld THandOver::PeakHeld() noexcept {
  return {FPeakCalls.load(std::memory_order_relaxed), FPeakBytes.load(std::memory_order_relaxed)};
}

void THandOver::ResetPeakHeld() noexcept {
  FPeakCalls.store(FHeldCalls.load(std::memory_order_relaxed), std::memory_order_relaxed);
  FPeakBytes.store(FHeldBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

THandOver::THandOver(QObject* parent)
    : QObject(parent),
      FUiThread(std::this_thread::get_id()),
      FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  FNotifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] {
    std::uint64_t count;
    while (::read(FWakeFd, &count, sizeof count) > 0) {
    }
    RunPending();
  });
}

THandOver::~THandOver() {
  delete FNotifier;
  ::close(FWakeFd);
  // Batches nobody carried out any more (their callers were released by a stop) go
  // with the queue.
}

void THandOver::Post(std::function<void()> call, std::size_t bytes) {
  if (OnUiThread()) {
    call();
    return;
  }
  if (FPosted.Owner != this) {
    if (!FPosted.Calls.empty()) throw std::logic_error("calls posted to another hand-over");
    FPosted.Owner = this;
  }
  FPosted.Calls.push_back(std::move(call));
  FPosted.Bytes += bytes + CallBytes;
  const std::size_t count = FPosted.Calls.size();
  if (count == 1) FPosted.Since = Clock::now();
  if (count % PublishEvery == 0) FPosted.Publish();
  if (count >= BatchCalls || FPosted.Bytes >= BatchBytes ||
      (count % AgeCheckEvery == 0 && Clock::now() - FPosted.Since >= BatchAge)) {
    Flush();
  }
}

void THandOver::Call(std::function<void()> call) {
  Post(std::move(call));
  Flush();
}

void THandOver::Flush() {
  if (FPosted.Owner != this || FPosted.Calls.empty()) return;
  FPosted.Publish();
  auto batch = std::make_shared<TBatch>();
  batch->Calls.swap(FPosted.Calls);
  batch->Bytes = std::exchange(FPosted.Bytes, 0);
  FPosted.PublishedCalls = 0;
  FPosted.PublishedBytes = 0;
  FCrossings.fetch_add(1, std::memory_order_relaxed);

  std::unique_lock lock(FLock);
  FQueue.push_back(batch);
  // One wake-up serves every batch queued until a pass takes them; a running pass
  // looks at the queue again before it ends.
  if (!FWakeSent && !FPassRunning) {
    FWakeSent = true;
    lock.unlock();
    WakeUiThread();
    lock.lock();
  }
  batch->Wake.wait(lock, [&] { return batch->Done || FStartStops > 0; });
  if (!batch->Done) return;  // released by a start or stop: carried out later
  if (batch->Failed) throw std::runtime_error(batch->FailureMessage);
  // The emptied list comes back for the next batch: a thread that streams does not grow
  // a new one each time, which costs the allocator far more than the calls themselves.
  if (FPosted.Calls.empty()) FPosted.Calls.swap(batch->Calls);
}

void THandOver::WakeUiThread() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(FWakeFd, &one, sizeof one);
}

void THandOver::RunPending() {
  const Clock::time_point passEnd = Clock::now() + MaxPass;
  std::unique_lock lock(FLock);
  FWakeSent = false;
  FPassRunning = true;
  std::deque<std::shared_ptr<TBatch>> taken;
  while (!FQueue.empty()) {
    if (Clock::now() >= passEnd) {
      // A pass that ran its full length lets the window's own events through and comes
      // back for the rest after them.
      FPassRunning = false;
      FWakeSent = true;
      lock.unlock();
      WakeUiThread();
      return;
    }
    taken.swap(FQueue);
    lock.unlock();
    for (const auto& batch : taken) CarryOut(*batch);
    lock.lock();
    for (const auto& batch : taken) batch->Done = true;
    lock.unlock();
    // Notified outside the lock, so that a caller woken here does not run into it at
    // once; the batch stays alive here until then.
    for (const auto& batch : taken) batch->Wake.notify_one();
    taken.clear();
    lock.lock();
  }
  FPassRunning = false;
}

void THandOver::CarryOut(TBatch& batch) {
  // Written before Done is set under the lock, and read by the caller only after it has
  // seen Done under the lock.
  try {
    for (auto& call : batch.Calls) call();
  } catch (const std::exception& failure) {
    batch.Failed = true;
    batch.FailureMessage = failure.what();
  } catch (...) {
    batch.Failed = true;
  }
  batch.Release();
}

void THandOver::BeginStartStop() {
  std::lock_guard lock(FLock);
  ++FStartStops;
  for (const auto& batch : FQueue) batch->Wake.notify_one();
}

void THandOver::EndStartStop() {
  {
    std::unique_lock lock(FLock);
    if (--FStartStops > 0) return;
    if (!OnUiThread()) {
      // The UI thread carries the queue out at its next pass, as for a flush.
      if (FQueue.empty() || FWakeSent || FPassRunning) return;
      FWakeSent = true;
      lock.unlock();
      WakeUiThread();
      return;
    }
  }
  RunPending();
}

}  // namespace vornapax::gui
