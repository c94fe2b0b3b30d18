#include "app/hand_over.h"

#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "log/log_view.h"
#include "log/show_bytes.h"
#include "platform/gui/status_bar.h"

namespace vornapax::app {

namespace {

void RaisePeak(std::atomic<std::size_t>& peak, std::size_t value) noexcept {
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// A batch that grew past this many reports (a thread that streams) gives the room back
// when it is emptied, so that the batches kept hold little.
constexpr std::size_t KeptReports = 64;

std::size_t TextBytes(const QString& text) {
  return static_cast<std::size_t>(text.size()) * sizeof(QChar);
}

}  // namespace

thread_local THandOver::TThreadBatch THandOver::FThreadBatch;

THandOver::TBatch* THandOver::TBatchPool::Take() {
  std::lock_guard lock(Lock);
  if (Free.empty()) {
    Free.reserve(All.size() + 1);
    All.push_back(std::make_unique<TBatch>());
    return All.back().get();
  }
  TBatch* const batch = Free.back();
  Free.pop_back();
  return batch;
}

void THandOver::TBatchPool::Give(TBatch* batch) noexcept {
  std::lock_guard lock(Lock);
  Free.push_back(batch);
}

void THandOver::TBatch::Empty() {
  if (Reports.capacity() > KeptReports) {
    std::vector<TReport>().swap(Reports);
    Reports.reserve(16);
  } else {
    Reports.clear();
  }
  Added = 0;
  Bytes = 0;
  PanelAt.fill(-1);
  RepaintAt = -1;
}

THandOver::TThreadBatch::~TThreadBatch() {
  if (Batch == nullptr) return;
  Batch->Empty();  // a thread that ends with reports not handed over: they are dropped
  Pool->Give(Batch);
}

void THandOver::Hold(std::size_t reports, std::size_t bytes) noexcept {
  RaisePeak(FPeakReports, FHeldReports.fetch_add(reports, std::memory_order_relaxed) + reports);
  RaisePeak(FPeakBytes, FHeldBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void THandOver::Release(std::size_t reports, std::size_t bytes) noexcept {
  FHeldReports.fetch_sub(reports, std::memory_order_relaxed);
  FHeldBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

THandOver::THeld THandOver::Held() noexcept {
  return {FHeldReports.load(std::memory_order_relaxed), FHeldBytes.load(std::memory_order_relaxed)};
}

THandOver::THeld THandOver::PeakHeld() noexcept {
  return {FPeakReports.load(std::memory_order_relaxed), FPeakBytes.load(std::memory_order_relaxed)};
}

void THandOver::ResetPeakHeld() noexcept {
  FPeakReports.store(FHeldReports.load(std::memory_order_relaxed), std::memory_order_relaxed);
  FPeakBytes.store(FHeldBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

THandOver::THandOver(log::TLogView& log, gui::TStatusBar& statusBar, QObject* parent)
    : QObject(parent),
      FLog(log),
      FStatusBar(statusBar),
      FUiThread(std::this_thread::get_id()),
      FSpinAllowed(std::thread::hardware_concurrency() > 1),
      FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  auto* const notifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    // One read takes the whole count and empties it.
    std::uint64_t count;
    [[maybe_unused]] const auto taken = ::read(FWakeFd, &count, sizeof count);
    CarryOutPending();
  });
}

THandOver::~THandOver() {
  delete findChild<QSocketNotifier*>();
  ::close(FWakeFd);
  // What nobody carried out any more: the connection threads have ended, so every
  // batch still queued is the queue's own; the batches go with their pool.
  for (TBatch* batch : FQueue) {
    Release(batch->Added, batch->Bytes);
    FPendingBatches.fetch_sub(1, std::memory_order_relaxed);
  }
}

void THandOver::AddLog(const std::string& text, const listener::TLineFacts& facts) {
  // The text is made visible here, on the connection's thread, in the form the log keeps;
  // the UI thread only appends it.
  TReport report{
      TReport::TKind::Line, 0,
      log::TLogEntry{
          log::ShowBytes(text), facts.Time, facts.Connection,
          QString::fromLatin1(facts.Peer.data(), static_cast<qsizetype>(facts.Peer.size())),
          QByteArray(facts.Bytes.data(), static_cast<qsizetype>(facts.Bytes.size()))}};
  const std::size_t bytes = ReportBytes + TextBytes(report.Entry.Text) +
                            TextBytes(report.Entry.Peer) +
                            static_cast<std::size_t>(report.Entry.Bytes.size());
  Add(std::move(report), bytes);
}

void THandOver::SetPanel(int panel, const std::string& text) {
  TReport report{TReport::TKind::Panel, static_cast<std::uint8_t>(panel), {}};
  report.Entry.Text = QString::fromUtf8(text);
  const std::size_t bytes = ReportBytes + TextBytes(report.Entry.Text);
  Add(std::move(report), bytes);
}

void THandOver::ShowNotice(int panel, const std::string& text, bool shown) {
  TReport report{shown ? TReport::TKind::Notice : TReport::TKind::NoticeEnd,
                 static_cast<std::uint8_t>(panel),
                 {}};
  report.Entry.Text = QString::fromUtf8(text);
  const std::size_t bytes = ReportBytes + TextBytes(report.Entry.Text);
  Add(std::move(report), bytes);
  FlushNoWait();
}

void THandOver::RepaintStatusBar() { Add({TReport::TKind::StatusRepaint, 0, {}}, ReportBytes); }

void THandOver::Add(TReport report, std::size_t bytes) {
  TThreadBatch& mine = FThreadBatch;
  if (mine.Pool != FPool) {
    // The batch is still there: the pool it came from lives on while this thread has it.
    if (mine.Batch != nullptr && mine.Batch->Added > 0) {
      throw std::logic_error("reports added to another hand-over");
    }
    // An emptied batch of the hand-over this thread reported to before goes back to that
    // one's pool, which lives on for it even if that hand-over has gone.
    if (mine.Batch != nullptr) mine.Pool->Give(mine.Batch);
    mine.Batch = nullptr;
    mine.Pool = FPool;
  }
  if (mine.Batch == nullptr) mine.Batch = FPool->Take();
  TBatch& batch = *mine.Batch;
  if (batch.Added++ == 0) batch.Since = TClock::now();
  int* const at = report.Kind == TReport::TKind::Panel           ? &batch.PanelAt[report.Panel]
                  : report.Kind == TReport::TKind::StatusRepaint ? &batch.RepaintAt
                                                                 : nullptr;
  // A panel's text after a notice is not folded into one before it.
  if (report.Kind == TReport::TKind::Notice || report.Kind == TReport::TKind::NoticeEnd) {
    batch.PanelAt[report.Panel] = -1;
  }
  if (at != nullptr && *at >= 0) {
    batch.Reports[static_cast<std::size_t>(*at)] = std::move(report);
  } else {
    if (at != nullptr) *at = static_cast<int>(batch.Reports.size());
    batch.Reports.push_back(std::move(report));
  }
  batch.Bytes += bytes;
  const bool full = batch.Added >= BatchReports || batch.Bytes >= BatchBytes;
  if (full || TClock::now() - batch.Since >= BatchAge) {
    // A stop waits for this thread, which must not wait for it: at a bound its
    // connection ends here instead, with its batch queued.
    if (!Cross(full ? TCrossing::Wait : TCrossing::Aged) && full) {
      throw std::runtime_error("the listener stops");
    }
  }
}

void THandOver::Flush() { Cross(TCrossing::Wait); }

void THandOver::FlushNoWait() { Cross(TCrossing::NoWait); }

bool THandOver::Cross(TCrossing crossing) {
  TThreadBatch& mine = FThreadBatch;
  if (mine.Pool != FPool || mine.Batch == nullptr || mine.Batch->Added == 0) return true;
  TBatch* const batch = mine.Batch;
  std::unique_lock lock(FLock);
  // Nothing shows before a stop ends: an old batch then only has to keep within the
  // bounds of reports and bytes.
  if (crossing == TCrossing::Aged && FStops > 0) return true;
  bool wait = crossing != TCrossing::NoWait || FUnawaitedBytes >= MaxUnawaitedBytes;
  FQueue.push_back(batch);
  batch->Ticket = ++FTickets;
  batch->CrossedBytes = batch->Bytes;
  // Counted before the UI thread can carry the batch out and release what it holds.
  Hold(batch->Added, batch->Bytes);
  FPendingBatches.fetch_add(1, std::memory_order_relaxed);
  FCrossings.fetch_add(1, std::memory_order_relaxed);
  // One wake-up serves every batch queued until a pass begins; a running pass looks at
  // the queue again before it ends.
  bool wake = !FWakeSent && !FPassRunning && FStops == 0;
  if (wake) FWakeSent = true;
  if (wait && FStops == 0) {
    if (wake) {
      lock.unlock();
      WakeUiThread();
      lock.lock();
      wake = false;
    }
    const std::uint64_t ticket = batch->Ticket;
    if (FSpinAllowed && !FSpinning && FSleeping == 0) {
      // A caller that waits alone watches for its batch for a moment before it sleeps:
      // the pass usually comes within that, and the caller then goes on without a
      // wake-up of its own. With others waiting, the round's wake-ups come anyway, and
      // the caller sleeps at once, so that waiting callers never take the cores that
      // the UI thread and the peers need.
      FSpinning = true;
      lock.unlock();
      SpinUntilCarriedOut(ticket);
      lock.lock();
      FSpinning = false;
    }
    batch->Waiting = true;
    ++FSleeping;
    batch->CarriedOut.wait(lock, [&] { return FCarriedOut >= ticket || FStops > 0; });
    --FSleeping;
    batch->Waiting = false;
    std::array<TBatch*, 2> next{};
    if (batch->Tree) {
      // Carried out: the callers after this one in its round's tree go on too.
      std::vector<TBatch*>& waiters = batch->Tree->Waiters;
      const std::size_t at = batch->TreeIndex;
      waiters[at] = nullptr;
      for (std::size_t i = 0; i < next.size(); ++i) {
        const std::size_t child = 2 * at + 1 + i;
        if (child < waiters.size()) next[i] = waiters[child];
      }
      batch->Tree.reset();
    }
    const bool carriedOut = FCarriedOut >= ticket;
    if (carriedOut) lock.unlock();  // so that those woken do not run into it at once
    for (TBatch* waiter : next) {
      if (waiter) waiter->CarriedOut.notify_one();
    }
    if (carriedOut) return true;  // the batch is the caller's again
  }
  // Not waited for (or released by a stop): the queue owns the batch from here on.
  batch->QueueOwned = true;
  FUnawaitedBytes += batch->CrossedBytes;
  mine.Batch = nullptr;
  lock.unlock();
  if (wake) WakeUiThread();
  return false;
}

void THandOver::SpinUntilCarriedOut(std::uint64_t ticket) const noexcept {
  const TClock::time_point until = TClock::now() + CallerSpin;
  while (FCarriedOut.load(std::memory_order_acquire) < ticket && TClock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
}

void THandOver::WakeUiThread() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(FWakeFd, &one, sizeof one);
}

void THandOver::CarryOutPending() { Pass(true); }

void THandOver::Pass(bool budgeted) {
  const TClock::time_point start = PassClock();
  std::vector<TBatch*>& round = FRound;
  std::unique_lock lock(FLock);
  FWakeSent = false;
  FPassRunning = true;
  bool budgetSpent = false;
  while (!FQueue.empty() && !budgetSpent) {
    // A round: what is queued now, carried out together, then its callers woken together.
    round.assign(FQueue.begin(), FQueue.end());
    FQueue.clear();
    lock.unlock();
    TPanels panels;
    std::size_t taken = 0;
    while (taken < round.size()) {
      CarryOut(*round[taken++], panels);
      if (budgeted && PassClock() - start >= PassBudget) {
        budgetSpent = true;
        break;
      }
    }
    SetPanels(panels);
    lock.lock();
    // The rest of the round goes back to the front of the queue, in its order.
    FQueue.insert(FQueue.begin(), round.begin() + static_cast<std::ptrdiff_t>(taken), round.end());
    FCarriedOut.store(round[taken - 1]->Ticket, std::memory_order_release);
    FPendingBatches.fetch_sub(taken, std::memory_order_relaxed);
    // The queue's own go back to the pool for the next threads (the thread that gets one
    // sees it emptied, through the pool's lock). Of the others, only the callers that
    // sleep are woken, the first here and the rest by each other (a tree), after the lock.
    auto tree = std::make_shared<TWakeTree>();
    for (std::size_t i = 0; i < taken; ++i) {
      TBatch* const batch = round[i];
      if (batch->QueueOwned) {
        FUnawaitedBytes -= batch->CrossedBytes;
        batch->QueueOwned = false;
        FPool->Give(batch);
      } else if (batch->Waiting) {
        batch->Tree = tree;
        batch->TreeIndex = tree->Waiters.size();
        tree->Waiters.push_back(batch);
      }
    }
    TBatch* const first = tree->Waiters.empty() ? nullptr : tree->Waiters.front();
    round.clear();
    lock.unlock();
    if (first) first->CarriedOut.notify_one();
    lock.lock();
  }
  FPassRunning = false;
  if (budgetSpent && !FQueue.empty() && !FWakeSent) {
    // The window's own events come first, then a pass for the rest.
    FWakeSent = true;
    lock.unlock();
    WakeUiThread();
  }
}

void THandOver::CarryOut(TBatch& batch, TPanels& panels) {
  for (TReport& report : batch.Reports) {
    switch (report.Kind) {
      case TReport::TKind::Line:
        FLog.Append(report.Entry);
        break;
      case TReport::TKind::Panel:
        panels.Texts[report.Panel] = std::move(report.Entry.Text);
        panels.Set[report.Panel] = true;
        break;
      case TReport::TKind::Notice:
      case TReport::TKind::NoticeEnd:
        // The texts the panels got before the notice are set first, then the notice
        // stands over the panel's texts, or gives way to them again.
        SetPanels(panels);
        panels = TPanels{};
        if (report.Kind == TReport::TKind::Notice) {
          FStatusBar.SetNotice(report.Panel, report.Entry.Text);
        } else {
          FStatusBar.ClearNotice(report.Panel);
        }
        break;
      case TReport::TKind::StatusRepaint:
        panels.Repaint = true;
        break;
    }
  }
  Release(batch.Added, batch.Bytes);
  // What the reports hold is let go of here, on the UI thread, which they were handed to.
  batch.Empty();
}

void THandOver::SetPanels(TPanels& panels) {
  // The window is not painted in the middle of a round and nobody reads a panel between
  // two of its reports: only the last text of each is seen.
  for (std::size_t panel = 0; panel < panels.Set.size(); ++panel) {
    if (panels.Set[panel]) FStatusBar.SetPanelText(static_cast<int>(panel), panels.Texts[panel]);
  }
  if (panels.Repaint) FStatusBar.RepaintSoon();
}

void THandOver::BeginStop() {
  std::lock_guard lock(FLock);
  ++FStops;
  // Every caller still waiting goes on: its batch is queued, or being carried out.
  for (TBatch* batch : FQueue) {
    if (batch->Waiting) batch->CarriedOut.notify_one();
  }
  for (TBatch* batch : FRound) {
    if (batch->Waiting) batch->CarriedOut.notify_one();
  }
}

void THandOver::EndStop() {
  {
    std::unique_lock lock(FLock);
    if (--FStops > 0) return;
    if (std::this_thread::get_id() != FUiThread) {
      // The UI thread carries the queue out at its next pass.
      if (FQueue.empty() || FWakeSent || FPassRunning) return;
      FWakeSent = true;
      lock.unlock();
      WakeUiThread();
      return;
    }
  }
  // The connection threads have ended: what they handed over is all there is, and it is
  // carried out whole, before the stop's caller goes on.
  Pass(false);
}

}  // namespace vornapax::app
