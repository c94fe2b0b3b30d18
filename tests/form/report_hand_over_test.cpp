// How a connection's reports reach the window when its peer never makes it wait, and
// when the listener is stopped from the UI thread directly.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/hand_over.h"
#include "form_fixture.h"

namespace vornapax::test {
namespace {

using gui::THandOver;

class TReportHandOver : public TFormFixture {
 protected:
  std::string LastLine() const {
    const int count = FForm->Logger->LineCount();
    return count > 0 ? FForm->Logger->Line(count - 1).toStdString() : std::string();
  }
};

// A peer that sends its whole stream in one go: the connection always finds the next
// line already there and never has to wait for its peer. Its reports reach the log all
// the same while the stream is read, not only when its end is answered, and the
// connection never holds more of them than a batch's bound.
TEST_F(TReportHandOver, AStreamingPeerIsShownWhileItStreamsAndHoldsNoMoreThanABatch) {
  struct {
    const char* name;
    const char* mode;
    std::string line;
    int lines;
    std::string end;  ///< sent right after the lines, in the same send
    std::string answer;
    std::size_t largestCall;  ///< bytes: a batch ends with the call that reaches the bound
  } const cases[] = {
      {"short lines", "echomode off", "x\n", 200'000, "\n", Reply, 1024},
      {"long lines", "echomode off", std::string(16000, 'y') + "\n", 400, "\n", Reply, 40 * 1024},
      {"bare LFs in echo mode", "echomode on", "\n", 200'000, "end\n", "end", 1024},
  };
  for (const auto& c : cases) {
    Type(c.mode);
    std::string stream;
    for (int i = 0; i < c.lines; ++i) stream += c.line;
    stream += c.end;
    THandOver::ResetPeakHeld();

    TLoopbackClient peer(FPort);
    ASSERT_TRUE(peer.Connected());
    // The send blocks while the window holds the connection back; this thread pumps.
    std::thread sender([&] { peer.Send(stream); });
    bool shownWhileStreaming = false;
    const std::string answer = peer.ReadToEnd(60000, [&] {
      Pump();
      if (LastLine().starts_with("[INCAME:]")) shownWhileStreaming = true;
    });
    if (!peer.EndOfStream()) ::shutdown(peer.Fd(), SHUT_RDWR);  // a failure: end the send
    sender.join();

    EXPECT_EQ(answer, c.answer) << "case: " << c.name;
    EXPECT_TRUE(shownWhileStreaming)
        << "the log showed nothing of the stream before its end, case: " << c.name;
    const THandOver::THeld peak = THandOver::PeakHeld();
    EXPECT_LE(peak.Calls, THandOver::BatchCalls) << "case: " << c.name;
    EXPECT_LE(peak.Bytes, THandOver::BatchBytes + c.largestCall) << "case: " << c.name;
    peer.Close();
    // Counted by the panel: long lines roll the earlier reports out of the log. The
    // connection's last reports are handed over without waiting: until every batch has
    // been carried out.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Form().Listener().Server().ConnectionCount() == 0 && THandOver::LiveRecords() == 0;
        },
        5000, Pump))
        << "case: " << c.name;
    EXPECT_EQ(Panel(1), "DISCONNECTED") << "case: " << c.name;
  }
  EXPECT_TRUE(FFailures.empty());
}

// Opens a start-stop scope of the hand-over on a thread of its own once a time has
// passed, releasing whatever waits for the UI thread, so that a stop that would wait for
// ever fails the test instead of hanging it.
class TWatchdog {
 public:
  TWatchdog(THandOver& handOver, std::chrono::milliseconds limit)
      : FThread([this, &handOver, limit] {
          std::unique_lock lock(FLock);
          if (FWake.wait_for(lock, limit, [this] { return FDone; })) return;
          FFired = true;
          const THandOver::TStartStopScope release(handOver);
          FWake.wait(lock, [this] { return FDone; });
        }) {}
  ~TWatchdog() { Stop(); }

  /// Ends the watch; true if it had to release the waiters.
  bool Stop() {
    {
      std::lock_guard lock(FLock);
      FDone = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    return FFired;
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  bool FFired = false;
  std::thread FThread;
};

// The listener's own stop releases the connection threads that wait for the UI thread,
// whoever stops it: here the UI thread directly, outside anything of the window's. A
// connection reports its disconnection during the stop, which waits for it; had that
// report waited for the UI thread, neither would ever go on. When the stop returns, the
// disconnect report is in the log, right after the connect report.
TEST_F(TReportHandOver, AStopFromTheUiThreadReleasesTheConnectionsAndLogsTheirReports) {
  struct {
    const char* name;
    bool reportsShown;  ///< false: the connection waits in its first flush when the stop begins
    std::function<void(app::TMForm&)> stop;
  } const cases[] = {
      {"SetActive(false), idle peer", true,
       [](app::TMForm& form) { form.Listener().Server().SetActive(false); }},
      {"SetActive(false), connection waiting for the window", false,
       [](app::TMForm& form) { form.Listener().Server().SetActive(false); }},
      {"window's shutdown, idle peer", true, [](app::TMForm& form) { form.FormDestroy(); }},
  };
  for (const auto& c : cases) {
    Open(0);
    TLoopbackClient peer(FPort);
    ASSERT_TRUE(peer.Connected()) << "case: " << c.name;
    if (c.reportsShown) {
      ASSERT_TRUE(WaitUntil([&] { return Panel(2) == "Incoming data ..."; }, 5000, Pump))
          << "case: " << c.name;
    } else {
      // Its reports are handed over (counted) and nobody carries them out.
      ASSERT_TRUE(WaitUntil([&] { return THandOver::Held().Calls >= 5; }, 5000))
          << "case: " << c.name;
      ASSERT_TRUE(LogFrom("[SERVER] Connected !").empty()) << "case: " << c.name;
    }

    TWatchdog watchdog(Form().HandOver(), std::chrono::seconds(5));
    c.stop(Form());
    EXPECT_FALSE(watchdog.Stop()) << "the stop waited for a connection that waited for it, case: "
                                  << c.name;

    const std::vector<std::string> log = LogFrom("[SERVER] Connected !");
    ASSERT_EQ(log.size(), 7u) << ::testing::PrintToString(log) << " case: " << c.name;
    EXPECT_EQ(log[1].rfind("- ip = 127.0.0.1:", 0), 0u) << log[1];
    EXPECT_EQ(log[2], "");
    EXPECT_EQ(
        std::vector<std::string>(log.begin() + 3, log.end()),
        (std::vector<std::string>{"[SERVER] Disconnected.", "", "Waiting for connection....", ""}))
        << "case: " << c.name;
    EXPECT_EQ(Panel(1), "DISCONNECTED") << "case: " << c.name;
    peer.ReadToEnd(2000);
    EXPECT_TRUE(peer.EndOfStream()) << "case: " << c.name;
    EXPECT_EQ(THandOver::Held().Calls, 0u) << "case: " << c.name;
  }
}

}  // namespace
}  // namespace vornapax::test
