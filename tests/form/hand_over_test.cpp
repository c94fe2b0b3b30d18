// The hand-over of the listener's reports to the UI thread, with real threads in the
// place of connection threads, a real log and status bar, and the real event loop.
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/hand_over.h"
#include "log/log_view.h"
#include "platform/gui/status_bar.h"
#include "support/pump.h"

namespace vornapax::app {
namespace {

using test::Pump;
using test::WaitUntil;

listener::TLineFacts Facts(std::int64_t time = 0) { return {time, 1, {}, {}}; }

/// A hand-over over a log and a status bar of its own, as the window's.
struct THandOverFixture {
  log::TLogView Log;
  gui::TStatusBar Bar;
  THandOver HandOver{Log, Bar};

  /// Lines appended over the log's life.
  std::uint64_t LinesAdded() const {
    return Log.Store().FirstNumber() + static_cast<std::uint64_t>(Log.LineCount());
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < Log.LineCount(); ++i) lines.push_back(Log.Line(i).toStdString());
    return lines;
  }
};

// Each thread's reports reach the log in its order, whatever the other threads do and
// whether it waits (Flush) or not (FlushNoWait); nothing is left pending.
TEST(HandOver, CarriesOutEachThreadsReportsInItsOrder) {
  THandOverFixture f;
  constexpr int Threads = 8;
  constexpr int Lines = 300;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < Lines; ++i) {
        f.HandOver.AddLog(std::to_string(t) + ":" + std::to_string(i), Facts());
        if (i % 3 == 0) f.HandOver.Flush();
        if (i % 7 == 0) f.HandOver.FlushNoWait();
      }
      f.HandOver.Flush();
      ++done;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return done == Threads; }, 20000, Pump));
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(WaitUntil([] { return THandOver::PendingBatches() == 0; }, 5000, Pump));
  std::vector<int> next(Threads, 0);
  for (const std::string& line : f.Lines()) {
    const int t = std::stoi(line.substr(0, line.find(':')));
    ASSERT_EQ(line, std::to_string(t) + ":" + std::to_string(next[static_cast<std::size_t>(t)]++));
  }
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], Lines);
  EXPECT_EQ(THandOver::Held().Reports, 0u);
}

// Reports wait in their thread until it flushes; then they cross together, in one
// crossing, and a Flush returns only once they are in the log. Each line keeps the time
// its report was made, not the time the UI thread got round to it.
TEST(HandOver, ReportsCrossTogetherAtTheFlushAndKeepTheirOwnTimes) {
  THandOverFixture f;
  std::atomic<int> step{0};
  const std::vector<std::int64_t> times = {1'000'000, 1'002'000, 1'002'500};
  std::thread caller([&] {
    for (std::size_t i = 0; i < times.size(); ++i) {
      f.HandOver.AddLog("line " + std::to_string(i), Facts(times[i]));
    }
    step = 1;
    while (step != 2) std::this_thread::yield();
    f.HandOver.Flush();
    step = 3;
    f.HandOver.Flush();  // nothing left: no crossing
    step = 4;
  });
  ASSERT_TRUE(WaitUntil([&] { return step == 1; }, 5000, Pump));
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_EQ(f.Log.LineCount(), 0) << "carried out before the flush";
  step = 2;
  ASSERT_TRUE(WaitUntil([&] { return step == 4; }, 5000, Pump));
  caller.join();
  ASSERT_EQ(f.Lines(), (std::vector<std::string>{"line 0", "line 1", "line 2"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Log.Store().Time(i), times[static_cast<std::size_t>(i)]);
  EXPECT_EQ(f.HandOver.Crossings(), 1u);
  EXPECT_EQ(THandOver::PendingBatches(), 0u);
}

// Many callers wait on one condition at once. A pass that stops at its budget (a clock
// that moves 1 ms at each look: five batches a pass) releases exactly the callers whose
// batches it carried out, those queued first, and the rest only once theirs are.
TEST(HandOver, ManyWaitersAreReleasedInTheOrderOfTheirBatches) {
  THandOverFixture f;
  auto now = THandOver::TClock::now();
  f.HandOver.PassClock = [&now] { return now += std::chrono::milliseconds(1); };
  constexpr int Waiters = 64;
  std::mutex lock;
  std::vector<int> released;
  std::vector<std::thread> threads;
  for (int t = 0; t < Waiters; ++t) {
    threads.emplace_back([&, t] {
      f.HandOver.AddLog(std::to_string(t), Facts());
      f.HandOver.Flush();
      const std::lock_guard guard(lock);
      released.push_back(t);
    });
  }
  // Nothing pumps: every batch is queued, and every caller waits.
  ASSERT_TRUE(WaitUntil([&] { return f.HandOver.Crossings() == Waiters; }, 5000));
  std::set<int> carriedOut;
  int passes = 0;
  while (carriedOut.size() < Waiters && passes < Waiters) {
    f.HandOver.CarryOutPending();
    ++passes;
    const std::size_t before = carriedOut.size();
    for (const std::string& line : f.Lines()) carriedOut.insert(std::stoi(line));
    EXPECT_LE(carriedOut.size() - before, 5u) << "a pass went on past its budget";
    // Released: those carried out, and no other (given a moment to show).
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::lock_guard guard(lock);
          return released.size() == carriedOut.size();
        },
        5000))
        << "pass " << passes;
    const std::lock_guard guard(lock);
    EXPECT_EQ(std::set<int>(released.begin(), released.end()), carriedOut) << "pass " << passes;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(carriedOut.size(), static_cast<std::size_t>(Waiters));
  EXPECT_GE(passes, Waiters / 5);
}

// Callers that wait and callers that come after the UI thread went back to its event
// loop: callers asleep and a UI thread asleep must each be woken.
TEST(HandOver, WakesCallersAndTheUiThreadThatWentToSleep) {
  THandOverFixture f;
  constexpr int Threads = 4;
  constexpr int Flushes = 20;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < Flushes; ++i) {
        if (t % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        f.HandOver.AddLog("x", Facts());
        if (t < 2) {
          f.HandOver.Flush();
        } else {
          f.HandOver.FlushNoWait();
        }
        ++done;
      }
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return done == Threads * Flushes; }, 20000, Pump));
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(WaitUntil([&] { return f.Log.LineCount() == Threads * Flushes; }, 5000, Pump));
}

// Threads that reported to a hand-over and go on after it is gone: one reports to the
// next hand-over as if it were new, the other just ends. Neither touches anything of the
// first hand-over that went with it.
TEST(HandOver, ThreadsThatOutliveTheirHandOverGoOnSafely) {
  std::atomic<int> step{0};
  auto first = std::make_unique<THandOverFixture>();
  THandOverFixture* to = first.get();
  const auto reportAndFlush = [&](const char* line) {
    to->HandOver.AddLog(line, Facts());
    to->HandOver.Flush();
  };
  std::thread goesOn([&] {
    reportAndFlush("to the first");
    ++step;
    while (step < 3) std::this_thread::yield();
    reportAndFlush("to the second");
    ++step;
  });
  std::thread ends([&] {
    reportAndFlush("to the first");
    ++step;
    while (step < 3) std::this_thread::yield();
  });
  ASSERT_TRUE(WaitUntil([&] { return step == 2; }, 5000, Pump));
  EXPECT_EQ(first->Lines(), (std::vector<std::string>{"to the first", "to the first"}));
  first.reset();
  THandOverFixture second;
  to = &second;
  step = 3;
  ends.join();
  ASSERT_TRUE(WaitUntil([&] { return step == 4; }, 5000, Pump));
  goesOn.join();
  EXPECT_EQ(second.Lines(), (std::vector<std::string>{"to the second"}));
}

// Callers that never pause must not keep the UI thread from its own events: a pass
// ends at its budget, and the timer below must come round while the callers go on.
TEST(HandOver, AFloodOfReportsLeavesRoomForTheWindowsOwnEvents) {
  THandOverFixture f;
  std::atomic<int> ticks{0};
  QTimer timer;
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  constexpr int Threads = 8;
  constexpr long MaxLinesEach = 2'000'000;  // a bound, should the timer never come round
  std::atomic<int> flooding{Threads};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&] {
      for (long i = 0; i < MaxLinesEach && ticks < 5; ++i) {
        f.HandOver.AddLog("flood", Facts());
        f.HandOver.Flush();
      }
      --flooding;
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return flooding == 0; }, 60000, Pump));
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(ticks, 5) << f.LinesAdded()
                      << " lines were carried out, and the timer did not come round";
}

// A stop holds the UI thread until the connection threads end; they must neither wait
// for it nor lose a report. Threads are already blocked in flushes when the stop
// begins, and what they hand over meanwhile is carried out, in order, once it ends.
TEST(HandOver, AStopReleasesWaitersAndKeepsEveryReportInOrder) {
  for (int round = 0; round < 20; ++round) {
    THandOverFixture f;
    constexpr int Threads = 6;
    constexpr int Lines = 200;
    std::atomic<bool> stopping{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
      threads.emplace_back([&, t] {
        ++started;
        for (int i = 0; i < Lines; ++i) {
          f.HandOver.AddLog(std::to_string(t) + ":" + std::to_string(i), Facts());
          if (i % 3 == 2) f.HandOver.Flush();
          if (stopping && i % 7 == 0) std::this_thread::yield();
        }
        f.HandOver.FlushNoWait();
      });
    }
    // Serve a few, then stop while the threads are in the middle of theirs.
    WaitUntil(
        [&] {
          return started == Threads && f.LinesAdded() > static_cast<std::uint64_t>(round) * 10;
        },
        5000, Pump);
    {
      THandOver::TStopScope stop(f.HandOver);
      const std::uint64_t atStop = f.LinesAdded();
      stopping = true;
      for (std::thread& thread : threads) thread.join();  // would deadlock if flushes waited
      EXPECT_EQ(f.LinesAdded(), atStop) << "carried out during the stop, round " << round;
    }
    ASSERT_EQ(f.LinesAdded(), static_cast<std::uint64_t>(Threads * Lines)) << "round " << round;
    std::vector<int> next(Threads, 0);
    for (const std::string& line : f.Lines()) {
      const int t = std::stoi(line.substr(0, line.find(':')));
      ASSERT_EQ(line,
                std::to_string(t) + ":" + std::to_string(next[static_cast<std::size_t>(t)]++));
    }
  }
  EXPECT_EQ(THandOver::PendingBatches(), 0u);
}

// While a stop is open nobody waits, yet a thread holds no more than a batch's bounds:
// the report that reaches one ends its connection (it fails, as a connection's step
// fails when the stop closes it) with its batch queued, and nothing is lost of what it
// reported. A thread whose reports stay within the bounds goes on as usual.
TEST(HandOver, TheBoundsHoldDuringAStop) {
  struct {
    const char* name;
    std::string line;
    bool ended;  ///< the thread's reports reach a bound
  } const cases[] = {
      {"a few short lines", "x", false},
      {"many short lines", "x", true},
      {"long lines", std::string(16000, 'y'), true},
  };
  for (const auto& c : cases) {
    THandOverFixture f;
    THandOver::ResetPeakHeld();
    const int lines = c.ended ? 100'000 : 50;
    int added = 0;  // the lines handed to AddLog, also one that failed: it is queued
    bool failed = false;
    {
      THandOver::TStopScope stop(f.HandOver);
      std::thread([&] {
        try {
          while (added < lines) {
            f.HandOver.SetPanel(2, "Incoming data ...");
            ++added;
            f.HandOver.AddLog(c.line, Facts());
          }
        } catch (const std::runtime_error&) {
          failed = true;
        }
        f.HandOver.FlushNoWait();
      }).join();
      EXPECT_EQ(f.Log.LineCount(), 0) << "carried out during the stop, case: " << c.name;
    }
    EXPECT_EQ(failed, c.ended) << "case: " << c.name;
    const THandOver::THeld peak = THandOver::PeakHeld();
    EXPECT_LE(peak.Reports, THandOver::BatchReports) << "case: " << c.name;
    EXPECT_LE(peak.Bytes, THandOver::BatchBytes + 3 * c.line.size() + 64) << "case: " << c.name;
    EXPECT_EQ(f.LinesAdded(), static_cast<std::uint64_t>(added)) << "case: " << c.name;
    EXPECT_EQ(THandOver::PendingBatches(), 0u) << "case: " << c.name;
  }
}

// The scopes count, as a stop runs inside a start that fails: while any is alive no
// flush waits, and what was handed over meanwhile is carried out, in order, once the
// last one has ended: at once when it ends on the UI thread, at the UI thread's next
// pass when it ends on another thread (a listener stopped from elsewhere).
TEST(HandOver, StopScopesCountAndTheLastOneCarriesTheQueueOut) {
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
      {"a stop inside a stop", {OpenHere, OpenHere, CloseHere, CloseHere}},
      {"two inside one", {OpenHere, OpenHere, CloseHere, OpenHere, CloseHere, CloseHere}},
      {"scopes on two threads, the last ends on the other",
       {OpenHere, OpenThere, CloseHere, CloseThere}},
      {"again after the last has ended",
       {OpenHere, CloseHere, OpenThere, CloseThere, OpenHere, CloseHere}},
  };
  for (const auto& c : cases) {
    THandOverFixture f;
    std::vector<std::unique_ptr<THandOver::TStopScope>> scopes;
    int posted = 0;
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      const TStep step = c.steps[s];
      const std::string where = std::string(c.name) + ", step " + std::to_string(s);
      const int shownBefore = f.Log.LineCount();
      const auto act = [&] {
        if (step.open) {
          scopes.push_back(std::make_unique<THandOver::TStopScope>(f.HandOver));
        } else {
          scopes.pop_back();
        }
      };
      if (step.elsewhere) {
        std::thread(act).join();
      } else {
        act();
      }
      std::vector<std::string> all;
      for (int i = 0; i < posted; ++i) all.push_back(std::to_string(i));
      if (!scopes.empty()) {
        EXPECT_EQ(f.Log.LineCount(), shownBefore) << "carried out while a scope lives: " << where;
      } else {
        if (step.elsewhere) WaitUntil([&] { return f.Lines().size() == all.size(); }, 5000, Pump);
        EXPECT_EQ(f.Lines(), all) << "carried out, in order, when the last scope ended: " << where;
      }

      // A line flushed now: it waits for the UI thread only when no scope lives.
      std::atomic<bool> returned{false};
      std::thread caller([&, i = posted++] {
        f.HandOver.AddLog(std::to_string(i), Facts());
        f.HandOver.Flush();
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
    EXPECT_EQ(f.Log.LineCount(), posted) << c.name;
  }
  EXPECT_EQ(THandOver::PendingBatches(), 0u);
}

// Of the texts a panel gets in one round only the last is set, once, as nobody could
// see the others; the status bar's repaint is asked for once, after them, and the log
// gets every line in order.
TEST(HandOver, APanelGetsItsLastTextOfARound) {
  THandOverFixture f;
  std::vector<std::pair<int, std::string>> set;
  QObject::connect(&f.Bar, &gui::TStatusBar::PanelTextChanged, [&](int panel, const QString& text) {
    set.emplace_back(panel, text.toStdString());
  });
  std::thread([&] {
    f.HandOver.SetPanel(2, "first");
    f.HandOver.AddLog("one", Facts());
    f.HandOver.SetPanel(1, "CONNECTED");
    f.HandOver.SetPanel(2, "second");
    f.HandOver.RepaintStatusBar();
    f.HandOver.AddLog("two", Facts());
    f.HandOver.RepaintStatusBar();
    f.HandOver.SetPanel(2, "third");
    f.HandOver.FlushNoWait();
  }).join();
  ASSERT_TRUE(WaitUntil([&] { return f.Log.LineCount() == 2; }, 5000, Pump));
  EXPECT_EQ(set, (std::vector<std::pair<int, std::string>>{{1, "CONNECTED"}, {2, "third"}}));
  EXPECT_EQ(f.Lines(), (std::vector<std::string>{"one", "two"}));
}

// Batches handed over without waiting: the thread goes on while the UI thread is busy,
// and the UI thread shows them in the thread's order once it is free; past what they may
// hold at once, the thread waits as a flush does, so that they hold bounded memory.
TEST(HandOver, BatchesNobodyWaitsForAreShownInOrderAndHoldBoundedMemory) {
  THandOverFixture f;
  const std::string line(8000, 'z');  // 16,000 bytes held as UTF-16
  const auto batches = static_cast<int>(THandOver::MaxUnawaitedBytes / (2 * line.size())) + 2;
  std::atomic<int> handed{0};
  std::thread poster([&] {
    for (int i = 0; i < batches; ++i) {
      f.HandOver.AddLog(std::to_string(i) + line, Facts());
      f.HandOver.SetPanel(1, std::to_string(i));
      f.HandOver.FlushNoWait();
      ++handed;
    }
  });
  // The UI thread is busy here: it does not pump.
  EXPECT_TRUE(WaitUntil([&] { return handed >= batches - 2; }, 5000));
  EXPECT_FALSE(WaitUntil([&] { return handed == batches; }, 200))
      << "more than the bound was handed over without waiting";
  EXPECT_EQ(f.Log.LineCount(), 0);
  // The bound, the batch that passed it and the one that waits.
  EXPECT_LE(THandOver::Held().Bytes, THandOver::MaxUnawaitedBytes + 2 * (2 * line.size() + 128));

  EXPECT_TRUE(WaitUntil([&] { return handed == batches; }, 5000, Pump));
  poster.join();
  ASSERT_TRUE(
      WaitUntil([&] { return f.LinesAdded() == static_cast<std::uint64_t>(batches); }, 5000, Pump));
  const int first = batches - f.Log.LineCount();  // the log holds the last of them
  for (int i = 0; i < f.Log.LineCount(); ++i) {
    ASSERT_EQ(f.Log.Line(i), QString::number(first + i) + QString::fromStdString(line));
  }
  EXPECT_EQ(f.Bar.PanelText(1), QString::number(batches - 1));
  EXPECT_EQ(THandOver::PendingBatches(), 0u);
}

}  // namespace
}  // namespace vornapax::app
