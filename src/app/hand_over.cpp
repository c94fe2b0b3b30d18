#include "app/hand_over.h"

#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "log/log_view.h"
#include "platform/gui/status_bar.h"

namespace vornapax::gui {

namespace {

using Clock = std::chrono::steady_clock;

// A thread adds its posts to the process's counters every so many posts, and the rest
// when it hands the batch over, so that the connection threads do not all write the
// same counters at every post. Held() is short by less than that per thread.
constexpr std::size_t PublishEvery = 64;
// A batch's age is looked at every so many posts: a thread posts them microseconds
// apart, unless it waits, and then it flushes anyway.
constexpr std::size_t AgeCheckEvery = 16;
// A batch that grew past this many reports (a thread that streams) gives the room back
// when it is emptied, so that the free batches hold little.
constexpr std::size_t KeptReports = 16;
// A batch nobody waits for is carried out by the next pass, which the UI thread runs at
// the latest this long after it was handed over: within a frame.
constexpr long LateWakeNs = 10'000'000;

void RaisePeak(std::atomic<std::size_t>& peak, std::size_t value) noexcept {
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

std::size_t TextBytes(const QString& text) {
  return sizeof(QString) + static_cast<std::size_t>(text.size()) * sizeof(QChar);
}

}  // namespace

struct THandOver::TBatch {
  TBatch() { PanelAt.fill(-1); }
  TBatch(const TBatch&) = delete;
  TBatch& operator=(const TBatch&) = delete;

  /// Empty, for the next thread that posts.
  void Clear() noexcept {
    if (Reports.capacity() > KeptReports) {
      std::vector<TReport>().swap(Reports);
    } else {
      Reports.clear();
    }
    Calls.clear();
    Posts = 0;
    Bytes = 0;
    PanelAt.fill(-1);
    RepaintAt = -1;
    Done = Waiting = Unawaited = Failed = false;
    Wakes = {};
    FailureMessage.clear();
  }

  std::vector<TReport> Reports;
  std::vector<std::function<void()>> Calls;  // of the Call reports, in order
  std::size_t Posts = 0;                     // coalesced ones too, as counted in Held()
  std::size_t Bytes = 0;                     // as counted in Held()
  // The report that holds a panel's text, and the status bar repaint, posted since the
  // last call, if any: a later one takes its place.
  std::array<int, Panels> PanelAt{};
  int RepaintAt = -1;

  // Guarded by FLock once handed over. The failure goes back as its message, not as the
  // exception object: that would be released on whichever thread lets go of it last,
  // under a reference count in the runtime library, where ThreadSanitizer cannot see it.
  // Wakes: the callers this one's caller wakes once it has taken its batch back. A pass
  // wakes the first caller of a round only, and each woken caller wakes two more, so
  // that the UI thread pays for one wake-up a round however many callers wait.
  std::array<TBatch*, 2> Wakes{};
  bool Done = false;
  bool Waiting = false;    // its caller waits, and takes the batch back once it is done
  bool Unawaited = false;  // handed over by FlushNoWait, counted in FUnawaited
  bool Failed = false;
  std::string FailureMessage;
  std::condition_variable Wake;
};

struct THandOver::TThreadBatch {
  // A thread that ends with posts not handed over: they are dropped.
  ~TThreadBatch() {
    if (!Batch) return;
    Release(PublishedCalls, PublishedBytes);
    Batch->Clear();
    std::lock_guard lock(Owner->FLock);
    Owner->GiveBack(std::move(Batch));
  }

  /// Adds what was posted since the last time to the process's counters.
  void Publish() noexcept {
    Hold(Batch->Posts - PublishedCalls, Batch->Bytes - PublishedBytes);
    PublishedCalls = Batch->Posts;
    PublishedBytes = Batch->Bytes;
  }

  THandOver* Owner = nullptr;
  std::unique_ptr<TBatch> Batch;   // while it has posts not handed over
  std::size_t PublishedCalls = 0;  // of its posts and bytes, as counted in Held() so far
  std::size_t PublishedBytes = 0;
  Clock::time_point Since;  // when its first post came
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

THandOver::THandOver(TLogView* log, TStatusBar* statusBar, QObject* parent)
    : QObject(parent),
      FLog(log),
      FStatusBar(statusBar),
      FUiThread(std::this_thread::get_id()),
      FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      FLateWakeFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  // Either wake-up, the eventfd or the timerfd, runs a pass.
  const auto watch = [this](int fd) {
    auto* const notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] {
      std::uint64_t count;
      while (::read(fd, &count, sizeof count) > 0) {
      }
      RunPending();
    });
    return notifier;
  };
  FNotifier = watch(FWakeFd);
  FLateNotifier = watch(FLateWakeFd);
}

THandOver::~THandOver() {
  delete FNotifier;
  delete FLateNotifier;
  ::close(FWakeFd);
  ::close(FLateWakeFd);
  // Batches nobody carried out any more (their callers were released by a stop, or
  // did not wait) go with the queue.
  for (const auto& batch : FQueue) {
    Release(batch->Posts, batch->Bytes);
    FLiveRecords.fetch_sub(1, std::memory_order_relaxed);
  }
}

std::unique_ptr<THandOver::TBatch> THandOver::TakeFree() {
  if (!FFree.empty()) {
    std::unique_ptr<TBatch> batch = std::move(FFree.back());
    FFree.pop_back();
    return batch;
  }
  // Room for every batch in the free list first, so that giving one back never fails.
  // Batches are freed only with the hand-over: a caller may still be waking another
  // one's caller when its own is taken again.
  if (FFree.capacity() < FBatchCount + 1) FFree.reserve(2 * (FBatchCount + 1));
  auto batch = std::make_unique<TBatch>();
  ++FBatchCount;
  return batch;
}

void THandOver::GiveBack(std::unique_ptr<TBatch> batch) noexcept {
  FFree.push_back(std::move(batch));
}

THandOver::TBatch& THandOver::Filling() {
  if (FPosted.Owner != this) {
    if (FPosted.Batch) throw std::logic_error("calls posted to another hand-over");
    FPosted.Owner = this;
  }
  if (!FPosted.Batch) {
    std::lock_guard lock(FLock);
    FPosted.Batch = TakeFree();
  }
  return *FPosted.Batch;
}

void THandOver::Counted(TBatch& batch, std::size_t bytes) {
  batch.Bytes += bytes;
  const std::size_t count = ++batch.Posts;
  if (count == 1) FPosted.Since = Clock::now();
  if (count % PublishEvery == 0) FPosted.Publish();
  if (count >= BatchCalls || batch.Bytes >= BatchBytes ||
      (count % AgeCheckEvery == 0 && Clock::now() - FPosted.Since >= BatchAge)) {
    Flush();
  }
}

void THandOver::PostLine(QString line) {
  if (OnUiThread()) {
    FLog->Append(line);
    return;
  }
  TBatch& batch = Filling();
  const std::size_t bytes = CallBytes + TextBytes(line);
  batch.Reports.push_back({TReport::TKind::Line, 0, std::move(line)});
  Counted(batch, bytes);
}

void THandOver::PostPanel(int panel, QString text) {
  if (OnUiThread()) {
    FStatusBar->SetPanelText(panel, text);
    return;
  }
  TBatch& batch = Filling();
  int& at = batch.PanelAt[static_cast<std::size_t>(panel)];
  std::size_t bytes = CallBytes + TextBytes(text);
  if (at >= 0) {
    // Nobody sees the text it replaces: only the growth counts.
    QString& held = batch.Reports[static_cast<std::size_t>(at)].Text;
    const std::size_t heldBytes = CallBytes + TextBytes(held);
    bytes = bytes > heldBytes ? bytes - heldBytes : 0;
    held = std::move(text);
  } else {
    batch.Reports.push_back(
        {TReport::TKind::Panel, static_cast<std::uint8_t>(panel), std::move(text)});
    at = static_cast<int>(batch.Reports.size() - 1);
  }
  Counted(batch, bytes);
}

void THandOver::PostStatusRepaint() {
  if (OnUiThread()) {
    FStatusBar->RepaintSoon();
    return;
  }
  TBatch& batch = Filling();
  std::size_t bytes = 0;
  if (batch.RepaintAt < 0) {
    batch.Reports.push_back({TReport::TKind::StatusRepaint, 0, {}});
    batch.RepaintAt = static_cast<int>(batch.Reports.size() - 1);
    bytes = CallBytes;
  }
  Counted(batch, bytes);
}

void THandOver::Post(std::function<void()> call, std::size_t bytes) {
  if (OnUiThread()) {
    call();
    return;
  }
  TBatch& batch = Filling();
  batch.Calls.push_back(std::move(call));
  try {
    batch.Reports.push_back({TReport::TKind::Call, 0, {}});
  } catch (...) {
    batch.Calls.pop_back();
    throw;
  }
  // The call might look at the panels: what was posted before it is set before it runs,
  // and what comes after it is not folded into what came before.
  batch.PanelAt.fill(-1);
  batch.RepaintAt = -1;
  Counted(batch, bytes + CallBytes);
}

void THandOver::Call(std::function<void()> call) {
  Post(std::move(call));
  Flush();
}

void THandOver::Flush() { HandOver(true); }

void THandOver::FlushNoWait() { HandOver(false); }

void THandOver::HandOver(bool wait) {
  if (FPosted.Owner != this || !FPosted.Batch) return;
  TBatch* const batch = FPosted.Batch.get();
  std::unique_lock lock(FLock);
  if (!wait && FUnawaited >= MaxUnawaited) wait = true;
  FQueue.push_back(std::move(FPosted.Batch));  // on failure nothing has changed
  batch->Waiting = wait;
  batch->Unawaited = !wait;
  if (!wait) ++FUnawaited;
  // The counters, before the UI thread can carry the batch out and release what it holds.
  Hold(batch->Posts - FPosted.PublishedCalls, batch->Bytes - FPosted.PublishedBytes);
  FPosted.PublishedCalls = 0;
  FPosted.PublishedBytes = 0;
  FCrossings.fetch_add(1, std::memory_order_relaxed);
  FLiveRecords.fetch_add(1, std::memory_order_relaxed);
  // One wake-up serves every batch queued until a pass takes them; a running pass
  // looks at the queue again before it ends. A batch nobody waits for needs no pass of
  // its own: the next one carries it out, within a frame.
  if (!wait) {
    if (FWakeSent || FPassRunning || FLateWakeSet) return;
    FLateWakeSet = true;
    lock.unlock();
    const itimerspec late{{0, 0}, {0, LateWakeNs}};
    ::timerfd_settime(FLateWakeFd, 0, &late, nullptr);
    return;
  }
  if (!FWakeSent && !FPassRunning) {
    FWakeSent = true;
    lock.unlock();
    WakeUiThread();
    lock.lock();
  }
  batch->Wake.wait(lock, [&] { return batch->Done || FStartStops > 0; });
  if (!batch->Done) {
    // Released by a start or stop: carried out later, and then kept by the pass.
    batch->Waiting = false;
    return;
  }
  // Done: the pass handed the batch back to its caller.
  std::unique_ptr<TBatch> own(batch);
  const bool failed = batch->Failed;
  std::string message = failed ? std::move(batch->FailureMessage) : std::string();
  const std::array<TBatch*, 2> wakes = batch->Wakes;
  batch->Clear();
  GiveBack(std::move(own));
  FLiveRecords.fetch_sub(1, std::memory_order_relaxed);
  lock.unlock();
  // Those batches are still there (nothing frees a batch but the hand-over's end), even
  // if their callers have already taken them back: a caller woken otherwise finds its
  // batch done by itself, and the wake-up then finds nobody or wakes a waiter that
  // looks at its own batch and waits on.
  for (TBatch* next : wakes) {
    if (next) next->Wake.notify_one();
  }
  if (failed) throw std::runtime_error(message);
}

void THandOver::WakeUiThread() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(FWakeFd, &one, sizeof one);
}

void THandOver::RunPending() {
  const Clock::time_point passEnd = Clock::now() + MaxPass;
  std::unique_lock lock(FLock);
  // A call that runs the event loop inside a pass leaves the queue to that pass.
  if (FPassRunning) return;
  FWakeSent = false;
  FLateWakeSet = false;  // this pass takes what the late wake-up was for
  FPassRunning = true;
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
    FTaken.swap(FQueue);
    lock.unlock();
    TPass pass;
    for (const auto& batch : FTaken) CarryOut(*batch, pass);
    Apply(pass);
    lock.lock();
    for (auto& batch : FTaken) {
      batch->Done = true;
      if (batch->Waiting) {
        // Its caller takes it back, and wakes the callers of two more.
        const std::size_t index = FWoken.size();
        FWoken.push_back(batch.release());
        if (index > 0) FWoken[(index - 1) / 2]->Wakes[(index - 1) % 2] = FWoken.back();
      } else {
        if (batch->Unawaited) --FUnawaited;
        batch->Clear();
        GiveBack(std::move(batch));
        FLiveRecords.fetch_sub(1, std::memory_order_relaxed);
      }
    }
    FTaken.clear();
    lock.unlock();
    // Notified outside the lock, so that a caller woken here does not run into it at
    // once; the batch is still there even if its caller has taken it back already.
    if (!FWoken.empty()) FWoken.front()->Wake.notify_one();
    FWoken.clear();
    lock.lock();
  }
  FPassRunning = false;
}

void THandOver::CarryOut(TBatch& batch, TPass& pass) {
  // Written before Done is set under the lock, and read by the caller only after it has
  // seen Done under the lock.
  try {
    std::size_t call = 0;
    for (TReport& report : batch.Reports) {
      switch (report.Kind) {
        case TReport::TKind::Line:
          FLog->Append(report.Text);
          break;
        case TReport::TKind::Panel:
          pass.Texts[report.Panel] = std::move(report.Text);
          pass.Set[report.Panel] = true;
          break;
        case TReport::TKind::StatusRepaint:
          pass.Repaint = true;
          break;
        case TReport::TKind::Call:
          Apply(pass);
          batch.Calls[call++]();
          break;
      }
    }
  } catch (const std::exception& failure) {
    batch.Failed = true;
    batch.FailureMessage = failure.what();
  } catch (...) {
    batch.Failed = true;
  }
  Release(batch.Posts, batch.Bytes);
  // What the reports hold goes here, on the UI thread, which the texts were handed to.
  batch.Reports.clear();
  batch.Calls.clear();
  batch.Posts = 0;
  batch.Bytes = 0;
}

void THandOver::Apply(TPass& pass) {
  for (std::size_t panel = 0; panel < pass.Set.size(); ++panel) {
    if (!pass.Set[panel]) continue;
    pass.Set[panel] = false;
    FStatusBar->SetPanelText(static_cast<int>(panel), pass.Texts[panel]);
  }
  if (pass.Repaint) {
    pass.Repaint = false;
    FStatusBar->RepaintSoon();
  }
}

void THandOver::BeginStartStop() {
  std::lock_guard lock(FLock);
  ++FStartStops;
  // Every caller still waiting: its batch queued, or being carried out (by the pass
  // that runs the start or stop).
  for (const auto& batch : FQueue) batch->Wake.notify_one();
  for (const auto& batch : FTaken) batch->Wake.notify_one();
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
