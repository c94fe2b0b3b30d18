// The hand-over to the UI thread, with real threads and the real event loop.
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/hand_over.h"
#include "log/log_view.h"
#include "platform/gui/status_bar.h"
#include "support/pump.h"

namespace vornapax::gui {
namespace {

using test::Pump;
using test::WaitUntil;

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
    for (int i = 0; i < Calls; ++i)
      ASSERT_EQ(calls[static_cast<std::size_t>(i)], i) << "thread " << t;
  }
}

TEST(HandOver, RunsAtOnceOnTheUiThread) {
  THandOver handOver;
  std::vector<int> ran;
  handOver.Post([&] { ran.push_back(1); });
  EXPECT_EQ(ran, std::vector<int>{1}) << "posted on the UI thread";
  handOver.Call([&] { ran.push_back(2); });
  handOver.Flush();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(handOver.Crossings(), 0u);
}

// Posted calls wait in their thread until it flushes; then they are carried out together,
// in order, in one crossing, and the thread goes on only once they have been.
TEST(HandOver, PostedCallsCrossTogetherAtTheFlush) {
  THandOver handOver;
  std::vector<int> ran;
  std::atomic<int> step{0};
  std::thread caller([&] {
    for (int i = 0; i < 5; ++i) handOver.Post([&, i] { ran.push_back(i); });
    step = 1;
    while (step != 2) std::this_thread::yield();
    handOver.Flush();
    step = 3;
    handOver.Flush();  // nothing left: no crossing
    step = 4;
  });
  ASSERT_TRUE(WaitUntil([&] { return step == 1; }, 5000, Pump));
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_TRUE(ran.empty()) << "carried out before the flush";
  step = 2;
  ASSERT_TRUE(WaitUntil([&] { return step == 4; }, 5000, Pump));
  caller.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(handOver.Crossings(), 1u);
  EXPECT_EQ(THandOver::LiveRecords(), 0u);
}

// A failing call goes back to its thread at the flush, and the calls after it in the
// same batch are not carried out; the next batch is carried out as usual.
TEST(HandOver, AFailureEndsItsBatchAndGoesBackAtTheFlush) {
  THandOver handOver;
  std::vector<std::string> ran;
  std::string failure;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    handOver.Post([&] { ran.push_back("before"); });
    handOver.Post([] { throw std::runtime_error("refused"); });
    handOver.Post([&] { ran.push_back("after"); });
    try {
      handOver.Flush();
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    handOver.Call([&] { ran.push_back("next batch"); });
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 5000, Pump));
  caller.join();
  EXPECT_EQ(failure, "refused");
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "next batch"}));
}

// Calls that take a while, and calls that come after the UI thread has gone back to its
// event loop: callers asleep and a UI thread asleep must each be woken.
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
          handOver.Call([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
// it nor lose a call. Threads are already blocked in flushes when the stop begins, and
// what they hand over meanwhile is carried out after what the UI thread did first.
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
          handOver.Post([&, t, i] {
            record.PerThread[static_cast<std::size_t>(t)].push_back(i);
            ++record.Total;
          });
          if (i % 3 == 2) handOver.Flush();
          if (quit && i % 7 == 0) std::this_thread::yield();
        }
        handOver.Flush();
      });
    }
    // Serve a few calls, then stop while the threads are in the middle of theirs.
    WaitUntil([&] { return started == Threads && record.Total > round * 10; }, 5000, Pump);
    int totalAtStop = 0;
    {
      THandOver::TStartStopScope stopping(handOver);
      totalAtStop = record.Total;
      quit = true;
      for (std::thread& thread : threads) thread.join();  // would deadlock if flushes waited
      EXPECT_EQ(record.Total, totalAtStop) << "carried out during the stop, round " << round;
    }
    EXPECT_EQ(record.Total, Threads * Calls) << "round " << round;
    for (int t = 0; t < Threads; ++t) {
      const auto& calls = record.PerThread[static_cast<std::size_t>(t)];
      ASSERT_EQ(calls.size(), static_cast<std::size_t>(Calls));
      for (int i = 0; i < Calls; ++i) ASSERT_EQ(calls[static_cast<std::size_t>(i)], i);
    }
  }
  EXPECT_EQ(THandOver::LiveRecords(), 0u);
}

// The scopes count, as a stop runs inside a start that fails: while any is alive no
// flush waits, and what was handed over meanwhile is carried out, in order, once the
// last one has ended: at once when it ends on the UI thread, at the UI thread's next
// pass when it ends on another thread (a listener stopped from elsewhere).
TEST(HandOver, StartStopScopesCountAndTheLastOneCarriesTheQueueOut) {
  struct TStep {
    bool open;       ///< false: the innermost scope ends
    bool elsewhere;  ///< on a thread other than the UI thread
  };
  constexpr TStep OpenHere{true, false}, OpenThere{true, true};
  constexpr TStep CloseHere{false, false}, CloseThere{false, true};
  struct {
    const char* name;
    std::vector<TStep> steps;
  } const cases[] = {
      {"one scope", {OpenHere, CloseHere}},
      {"a stop inside a start", {OpenHere, OpenHere, CloseHere, CloseHere}},
      {"two stops inside a start", {OpenHere, OpenHere, CloseHere, OpenHere, CloseHere, CloseHere}},
      {"scopes on two threads, the last ends on the other",
       {OpenHere, OpenThere, CloseHere, CloseThere}},
      {"again after the last has ended",
       {OpenHere, CloseHere, OpenThere, CloseThere, OpenHere, CloseHere}},
  };
  for (const auto& c : cases) {
    THandOver handOver;
    std::vector<std::unique_ptr<THandOver::TStartStopScope>> scopes;
    std::vector<int> ran;  // on the UI thread only
    int posted = 0;
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      const TStep step = c.steps[s];
      const std::string where = std::string(c.name) + ", step " + std::to_string(s);
      const std::size_t ranBefore = ran.size();
      const auto act = [&] {
        if (step.open) {
          scopes.push_back(std::make_unique<THandOver::TStartStopScope>(handOver));
        } else {
          scopes.pop_back();
        }
      };
      if (step.elsewhere) {
        std::thread(act).join();
      } else {
        act();
      }
      std::vector<int> all(static_cast<std::size_t>(posted));
      for (int i = 0; i < posted; ++i) all[static_cast<std::size_t>(i)] = i;
      if (!scopes.empty()) {
        EXPECT_EQ(ran.size(), ranBefore) << "carried out while a scope lives: " << where;
      } else {
        if (step.elsewhere) WaitUntil([&] { return ran.size() == all.size(); }, 5000, Pump);
        EXPECT_EQ(ran, all) << "carried out, in order, when the last scope ended: " << where;
      }

      // A call handed over now: it waits for the UI thread only when no scope lives.
      std::atomic<bool> returned{false};
      std::thread caller([&, i = posted++] {
        handOver.Call([&ran, i] { ran.push_back(i); });
        returned = true;
      });
      if (!scopes.empty()) {
        EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 5000))
            << "a flush waited: " << where;
      } else {
        EXPECT_FALSE(WaitUntil([&] { return returned.load(); }, 100))
            << "a flush did not wait: " << where;
      }
      WaitUntil([&] { return returned.load(); }, 5000, Pump);
      caller.join();
    }
    EXPECT_EQ(static_cast<int>(ran.size()), posted) << c.name;
  }
  EXPECT_EQ(THandOver::LiveRecords(), 0u);
}

// Of the texts a panel gets in one pass only the last is set, once, as nobody could see
// the others; a call posted in between still sees what came before it, and the log gets
// every line in order.
TEST(HandOver, APanelGetsItsLastTextOfAPassAndACallSeesWhatCameBeforeIt) {
  TLogView log;
  TStatusBar bar;
  THandOver handOver(&log, &bar);
  std::vector<std::pair<int, std::string>> set;
  QObject::connect(&bar, &TStatusBar::PanelTextChanged, [&](int panel, const QString& text) {
    set.emplace_back(panel, text.toStdString());
  });
  std::vector<std::string> seenByCall;
  std::atomic<bool> done{false};
  std::thread poster([&] {
    handOver.PostPanel(2, QStringLiteral("first"));
    handOver.PostLine(QStringLiteral("one"));
    handOver.PostPanel(1, QStringLiteral("CONNECTED"));
    handOver.PostPanel(2, QStringLiteral("second"));
    handOver.PostStatusRepaint();
    handOver.Post([&] {
      seenByCall.push_back(bar.PanelText(2).toStdString());
      seenByCall.push_back(log.Line(log.LineCount() - 1).toStdString());
    });
    handOver.PostPanel(2, QStringLiteral("third"));
    handOver.PostLine(QStringLiteral("two"));
    handOver.PostStatusRepaint();
    handOver.PostPanel(2, QStringLiteral("fourth"));
    handOver.Flush();
    done = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 5000, Pump));
  poster.join();
  EXPECT_EQ(set, (std::vector<std::pair<int, std::string>>{
                     {1, "CONNECTED"}, {2, "second"}, {2, "fourth"}}));
  EXPECT_EQ(seenByCall, (std::vector<std::string>{"second", "one"}));
  ASSERT_EQ(log.LineCount(), 2);
  EXPECT_EQ(log.Line(0), QStringLiteral("one"));
  EXPECT_EQ(log.Line(1), QStringLiteral("two"));
  EXPECT_EQ(THandOver::LiveRecords(), 0u);
}

// A batch handed over without waiting: the thread goes on while the UI thread is busy,
// the UI thread carries it out within a frame without being woken for it, in the
// thread's order; and a thread that hands over more such batches than the bound waits
// as a flush does, so that they hold bounded memory.
TEST(HandOver, ABatchNobodyWaitsForIsShownWithinAFrameAndTheirNumberIsBounded) {
  TLogView log;
  TStatusBar bar;
  THandOver handOver(&log, &bar);
  constexpr int Batches = static_cast<int>(THandOver::MaxUnawaited) + 1;
  std::atomic<int> handed{0};
  std::thread poster([&] {
    for (int i = 0; i < Batches; ++i) {
      handOver.PostLine(QString::number(i));
      handOver.PostPanel(1, QString::number(i));
      handOver.FlushNoWait();
      ++handed;
    }
  });
  // The UI thread is busy here: it does not pump.
  EXPECT_TRUE(WaitUntil([&] { return handed == Batches - 1; }, 5000));
  EXPECT_FALSE(WaitUntil([&] { return handed == Batches; }, 200))
      << "more batches than the bound were handed over without waiting";
  EXPECT_EQ(log.LineCount(), 0);
  EXPECT_EQ(THandOver::LiveRecords(), static_cast<std::size_t>(Batches));

  EXPECT_TRUE(WaitUntil([&] { return handed == Batches; }, 5000, Pump));
  poster.join();
  ASSERT_EQ(log.LineCount(), Batches);
  for (int i = 0; i < Batches; ++i) ASSERT_EQ(log.Line(i), QString::number(i));
  EXPECT_EQ(bar.PanelText(1), QString::number(Batches - 1));

  // One more, with nothing else to wake the UI thread: the late wake-up brings it.
  std::thread([&] {
    handOver.PostLine(QStringLiteral("last"));
    handOver.FlushNoWait();
  }).join();
  EXPECT_EQ(log.LineCount(), Batches);
  EXPECT_TRUE(WaitUntil([&] { return log.LineCount() == Batches + 1; }, 1000, Pump));
  EXPECT_EQ(log.Line(Batches), QStringLiteral("last"));
  EXPECT_EQ(THandOver::LiveRecords(), 0u);
}

}  // namespace
}  // namespace vornapax::gui
