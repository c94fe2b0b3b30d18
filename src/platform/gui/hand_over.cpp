#include "platform/gui/hand_over.h"

#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace vornapax::gui {

namespace {

using Clock = std::chrono::steady_clock;

int Cores() { return static_cast<int>(std::max(1U, std::thread::hardware_concurrency())); }

// One step of a watch: tells the core that this is a wait loop, so that it spends
// less on it and leaves more to its sibling thread.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Watches until done() holds or the deadline passes; the clock is read only every few
// dozen steps. Returns done().
template <typename TDone>
bool Watch(Clock::time_point deadline, TDone done) {
  for (unsigned step = 1;; ++step) {
    if (done()) return true;
    Relax();
    if (step % 64 == 0 && Clock::now() >= deadline) return done();
  }
}

}  // namespace

THandOver::THandOver(QObject* parent)
    : QObject(parent),
      FUiThread(std::this_thread::get_id()),
      FUiWatches(Cores() >= 2),
      FWatchers(std::max(0, Cores() - 2)),
      FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      FWaker([this] { WakerMain(); }) {
  FNotifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] {
    std::uint64_t count;
    while (::read(FWakeFd, &count, sizeof count) > 0) {
    }
    RunPending();
  });
}

THandOver::~THandOver() {
  {
    std::lock_guard lock(FWakerLock);
    FWakerQuit = true;
  }
  FWakerWake.notify_one();
  FWaker.join();
  delete FNotifier;
  ::close(FWakeFd);
  // Calls nobody carried out any more: their callers were released by a stop.
  for (TPending* pending = FQueued.exchange(nullptr); pending != nullptr;) {
    TPending* next = pending->Next;
    pending->Self.reset();
    pending = next;
  }
}

void THandOver::Call(std::function<void()> call) {
  if (OnUiThread()) {
    call();
    return;
  }
  FCrossings.fetch_add(1, std::memory_order_relaxed);
  auto pending = std::make_shared<TPending>();
  pending->Call = std::move(call);
  pending->Self = pending;
  TPending* queued = FQueued.load(std::memory_order_relaxed);
  do {
    pending->Next = queued;
  } while (!FQueued.compare_exchange_weak(queued, pending.get(), std::memory_order_seq_cst,
                                          std::memory_order_relaxed));
  // A running pass sees the call without being woken. Either it still runs, or it has
  // ended and looks at the queue once more after saying so: the call is never missed.
  if (!FUiTaking.load(std::memory_order_seq_cst)) WakeUiThread();

  WatchForDone(*pending);
  if (pending->State.load(std::memory_order_acquire) != TState::Done) {
    std::unique_lock lock(FLock);
    TState waiting = TState::Waiting;
    if (pending->State.compare_exchange_strong(waiting, TState::Sleeping,
                                               std::memory_order_acquire)) {
      pending->Wake.wait(lock, [&] {
        return pending->State.load(std::memory_order_acquire) == TState::Done ||
               FStopping.load(std::memory_order_relaxed);
      });
    }
  }
  if (pending->State.load(std::memory_order_acquire) == TState::Done && pending->Failed) {
    throw std::runtime_error(pending->FailureMessage);
  }
}

void THandOver::WakeUiThread() {
  if (FWakeSent.exchange(true, std::memory_order_seq_cst)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(FWakeFd, &one, sizeof one);
}

void THandOver::WatchForDone(const TPending& pending) const {
  if (FWatching.fetch_add(1, std::memory_order_relaxed) < FWatchers) {
    Watch(Clock::now() + CallerWatch, [&] {
      return pending.State.load(std::memory_order_acquire) == TState::Done ||
             FStopping.load(std::memory_order_relaxed);
    });
  }
  FWatching.fetch_sub(1, std::memory_order_relaxed);
}

bool THandOver::WatchForCalls(Clock::time_point passEnd) const {
  if (!FUiWatches) return false;
  return Watch(std::min(passEnd, Clock::now() + UiWatch),
               [&] { return FQueued.load(std::memory_order_acquire) != nullptr; });
}

void THandOver::RunPending() {
  const Clock::time_point passEnd = Clock::now() + MaxPass;
  FWakeSent.store(false, std::memory_order_seq_cst);
  FUiTaking.store(true, std::memory_order_seq_cst);
  bool ran = false;
  for (;;) {
    if (CarryOutQueued()) {
      ran = true;
      if (Clock::now() < passEnd) continue;
    } else if (ran && Clock::now() < passEnd && WatchForCalls(passEnd)) {
      continue;
    }
    FUiTaking.store(false, std::memory_order_seq_cst);
    if (FQueued.load(std::memory_order_seq_cst) == nullptr) break;
    if (Clock::now() < passEnd) {
      FUiTaking.store(true, std::memory_order_seq_cst);
      continue;
    }
    // A pass that ran its full length lets the window's own events through and comes
    // back for the rest after them.
    WakeUiThread();
    break;
  }
  if (ran && FAfterPass) FAfterPass();
}

bool THandOver::CarryOutQueued() {
  TPending* newestFirst = FQueued.exchange(nullptr, std::memory_order_acq_rel);
  if (newestFirst == nullptr) return false;
  TPending* oldestFirst = nullptr;
  while (newestFirst != nullptr) {
    TPending* next = newestFirst->Next;
    newestFirst->Next = oldestFirst;
    oldestFirst = newestFirst;
    newestFirst = next;
  }
  TPending* sleepers = nullptr;
  int sleeping = 0;
  while (oldestFirst != nullptr) {
    TPending* next = oldestFirst->Next;
    if (CarryOut(*oldestFirst)) {
      oldestFirst->WakeSelf = oldestFirst->Self;
      oldestFirst->WakeNext = sleepers;
      sleepers = oldestFirst;
      ++sleeping;
    }
    oldestFirst->Self.reset();  // the record goes here if its caller has left already
    oldestFirst = next;
  }
  if (sleeping > 0) WakeCallers(sleepers, sleeping);
  return true;
}

// Returns whether the caller went to sleep and must be woken.
bool THandOver::CarryOut(TPending& pending) {
  try {
    pending.Call();
  } catch (const std::exception& failure) {
    pending.Failed = true;
    pending.FailureMessage = failure.what();
  } catch (...) {
    pending.Failed = true;
  }
  return pending.State.exchange(TState::Done, std::memory_order_acq_rel) == TState::Sleeping;
}

void THandOver::WakeCallers(TPending* sleepers, int count) {
  if (count == 1 && !FWakerWatching.load(std::memory_order_seq_cst)) {
    // One caller: waking it costs no more than waking the waker. It went to sleep
    // under the lock and is waiting by the time the lock is free.
    { std::lock_guard lock(FLock); }
    sleepers->Wake.notify_one();
    sleepers->WakeSelf.reset();
    return;
  }
  TPending* last = sleepers;
  while (last->WakeNext != nullptr) last = last->WakeNext;
  TPending* queued = FToWake.load(std::memory_order_relaxed);
  do {
    last->WakeNext = queued;
  } while (!FToWake.compare_exchange_weak(queued, sleepers, std::memory_order_seq_cst,
                                          std::memory_order_relaxed));
  if (!FWakerWatching.load(std::memory_order_seq_cst)) {
    { std::lock_guard lock(FWakerLock); }
    FWakerWake.notify_one();
  }
}

void THandOver::WakerMain() {
  const bool watches = FWatchers > 0;
  for (;;) {
    TPending* sleepers = FToWake.exchange(nullptr, std::memory_order_acq_rel);
    while (sleepers != nullptr) {
      TPending* next = sleepers->WakeNext;
      { std::lock_guard lock(FLock); }
      sleepers->Wake.notify_one();
      sleepers->WakeSelf.reset();
      sleepers = next;
    }
    if (watches) {
      FWakerWatching.store(true, std::memory_order_seq_cst);
      const bool more = Watch(Clock::now() + WakerWatch,
                              [&] { return FToWake.load(std::memory_order_acquire) != nullptr; });
      FWakerWatching.store(false, std::memory_order_seq_cst);
      if (more) continue;
    }
    std::unique_lock lock(FWakerLock);
    FWakerWake.wait(lock, [&] {
      return FToWake.load(std::memory_order_seq_cst) != nullptr || FWakerQuit;
    });
    if (FWakerQuit && FToWake.load(std::memory_order_acquire) == nullptr) return;
  }
}

void THandOver::BeginStop() {
  // Every caller still waiting has its call in the queue: only this thread takes calls
  // out of it, and it is here, so the records stay while the list is walked.
  std::lock_guard lock(FLock);
  FStopping.store(true, std::memory_order_relaxed);
  for (TPending* pending = FQueued.load(std::memory_order_acquire); pending != nullptr;
       pending = pending->Next) {
    pending->Wake.notify_one();
  }
}

void THandOver::EndStop() {
  {
    std::lock_guard lock(FLock);
    FStopping.store(false, std::memory_order_relaxed);
  }
  RunPending();
}

}  // namespace vornapax::gui
