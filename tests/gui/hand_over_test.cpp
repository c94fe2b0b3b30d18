// The hand-over to the UI thread, with real threads and the real event loop.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/gui/hand_over.h"
#include "support/loopback.h"

namespace vornapax::gui {
namespace {

using test::WaitUntil;

void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

// Everything a call does runs on the UI thread, so the record needs no lock of its own.
struct TRecord {
  std::vector<std::vector<int>> PerThread;
  std::atomic<int> Total{0};
};

TEST(HandOver, CarriesOutEachThreadsCallsInItsOrderAndReturnsFailures) {
  THandOver handOver;
  constexpr int Threads = 8;
  constexpr int Calls = 300;
  TRecord record;
  record.PerThread.resize(Threads);
  std::atomic<int> failuresSeen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < Calls; ++i) {
        handOver.Call([&, t, i] {
          EXPECT_TRUE(handOver.OnUiThread());
          record.PerThread[static_cast<std::size_t>(t)].push_back(i);
          ++record.Total;
        });
      }
      try {
        handOver.Call([] { throw std::runtime_error("refused"); });
      } catch (const std::runtime_error& failure) {
        if (std::string(failure.what()) == "refused") ++failuresSeen;
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return failuresSeen == Threads; }, 20000, Pump));
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < Threads; ++t) {
    const auto& calls = record.PerThread[static_cast<std::size_t>(t)];
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(Calls));
    for (int i = 0; i < Calls; ++i) ASSERT_EQ(calls[static_cast<std::size_t>(i)], i) << "thread " << t;
  }
}

TEST(HandOver, RunsAtOnceOnTheUiThread) {
  THandOver handOver;
  bool ran = false;
  handOver.Call([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// A stop holds the UI thread until the calling threads end; they must neither wait for
// it nor lose a call. Threads are already blocked in calls when the stop begins.
TEST(HandOver, StopReleasesWaitersAndKeepsEveryCallInOrder) {
  for (int round = 0; round < 20; ++round) {
    THandOver handOver;
    constexpr int Threads = 6;
    constexpr int Calls = 200;
    TRecord record;
    record.PerThread.resize(Threads);
    std::atomic<bool> quit{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
      threads.emplace_back([&, t] {
        ++started;
        for (int i = 0; i < Calls; ++i) {
          handOver.Call([&, t, i] {
            record.PerThread[static_cast<std::size_t>(t)].push_back(i);
            ++record.Total;
          });
          if (quit && i % 7 == 0) std::this_thread::yield();
        }
      });
    }
    // Serve a few calls, then stop while the threads are in the middle of theirs.
    WaitUntil([&] { return started == Threads && record.Total > round * 10; }, 5000, Pump);
    {
      THandOver::TStopScope stopping(handOver);
      quit = true;
      for (std::thread& thread : threads) thread.join();  // would deadlock if calls waited
    }
    EXPECT_EQ(record.Total, Threads * Calls) << "round " << round;
    for (int t = 0; t < Threads; ++t) {
      const auto& calls = record.PerThread[static_cast<std::size_t>(t)];
      ASSERT_EQ(calls.size(), static_cast<std::size_t>(Calls));
      for (int i = 0; i < Calls; ++i) ASSERT_EQ(calls[static_cast<std::size_t>(i)], i);
    }
  }
}

}  // namespace
}  // namespace vornapax::gui
