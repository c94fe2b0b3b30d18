// The hand-over to the UI thread, with real threads and the real event loop.
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Calls that take longer than a caller watches for them, and calls that come after the
// UI thread has gone back to its event loop: callers asleep and a UI thread asleep must
// each be woken.
TEST(HandOver, WakesCallersAndTheUiThreadThatWentToSleep) {
  THandOver handOver;
  constexpr int Threads = 4;
  constexpr int Calls = 20;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < Calls; ++i) {
        if (t % 2 == 0) {
          handOver.Call([] { std::this_thread::sleep_for(THandOver::CallerWatch * 4); });
        } else {
          std::this_thread::sleep_for(THandOver::UiWatch * 4);
          handOver.Call([] {});
        }
        ++done;
      }
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return done == Threads * Calls; }, 20000, Pump));
  for (std::thread& thread : threads) thread.join();
}

// Callers that never pause must not keep the UI thread from its own events: a pass
// ends after a while, and the timer below must come round while the callers go on.
TEST(HandOver, AFloodOfCallsLeavesRoomForTheWindowsOwnEvents) {
  THandOver handOver;
  std::atomic<int> ticks{0};
  QTimer timer;
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  constexpr int Threads = 8;
  constexpr long MaxCallsEach = 2'000'000;  // a bound, should the timer never come round
  std::atomic<int> flooding{Threads};
  std::atomic<long> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&] {
      for (long i = 0; i < MaxCallsEach && ticks < 5; ++i) handOver.Call([&] { ++calls; });
      --flooding;
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return flooding == 0; }, 60000, Pump));
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(ticks, 5) << calls << " calls were carried out, and the timer did not come round";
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
