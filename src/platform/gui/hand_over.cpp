#include "platform/gui/hand_over.h"

#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace vornapax::gui {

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
}

void THandOver::Call(std::function<void()> call) {
  if (OnUiThread()) {
    call();
    return;
  }
  auto pending = std::make_shared<TPending>();
  pending->Call = std::move(call);
  std::unique_lock lock(FLock);
  const bool wake = FQueue.empty();
  FQueue.push_back(pending);
  if (wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(FWakeFd, &one, sizeof one);
  }
  pending->Wake.wait(lock, [&] { return pending->Done || FStopping; });
  if (pending->Done && pending->Failed) throw std::runtime_error(pending->FailureMessage);
}

void THandOver::RunPending() {
  std::deque<std::shared_ptr<TPending>> batch;
  {
    std::lock_guard lock(FLock);
    batch.swap(FQueue);
  }
  if (batch.empty()) return;
  for (const auto& pending : batch) {
    try {
      pending->Call();
    } catch (const std::exception& failure) {
      pending->Failed = true;
      pending->FailureMessage = failure.what();
    } catch (...) {
      pending->Failed = true;
    }
  }
  {
    std::lock_guard lock(FLock);
    for (const auto& pending : batch) pending->Done = true;
  }
  for (const auto& pending : batch) pending->Wake.notify_one();
  if (FAfterPass) FAfterPass();
}

void THandOver::BeginStop() {
  // Every caller still waiting has its call in the queue: only this thread carries
  // calls out, and it is here.
  std::lock_guard lock(FLock);
  FStopping = true;
  for (const auto& pending : FQueue) pending->Wake.notify_one();
}

void THandOver::EndStop() {
  {
    std::lock_guard lock(FLock);
    FStopping = false;
  }
  RunPending();
}

}  // namespace vornapax::gui
