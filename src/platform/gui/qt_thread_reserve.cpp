#include "platform/gui/qt_thread_reserve.h"

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vornapax::gui {

bool KeepQtThreads() {
  QThreadPool* const pool = QThreadPool::globalInstance();
  // An idle pool thread otherwise ends after 30 s, and the next fill must start one anew.
  pool->setExpiryTimeout(-1);
  // Each job holds its thread until every job has one, so that the pool starts a thread
  // for each instead of handing the next job to a thread that has finished. Shared, as a
  // job whose thread is slow to start may run after this has returned.
  struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    int Running = 0;
    bool Open = false;
  };
  const auto gate = std::make_shared<TGate>();
  const int threads = pool->maxThreadCount();
  for (int i = 0; i < threads; ++i) {
    pool->start([gate] {
      std::unique_lock lock(gate->Lock);
      ++gate->Running;
      gate->Changed.notify_all();
      gate->Changed.wait(lock, [&] { return gate->Open; });
    });
  }
  std::unique_lock lock(gate->Lock);
  const bool all = gate->Changed.wait_for(lock, std::chrono::seconds(1),
                                          [&] { return gate->Running >= threads; });
  gate->Open = true;
  gate->Changed.notify_all();
  return all;
}

}  // namespace vornapax::gui
