// How a connection's reports reach the window when its peer never makes it wait, when
// many peers stream at once, and when the listener is stopped from the UI thread directly.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/hand_over.h"
#include "form_fixture.h"

namespace vornapax::test {
namespace {

using app::THandOver;

class TReportHandOver : public TFormFixture {
 protected:
  /// The connect report and the panel text before the first read.
  static constexpr std::size_t ConnectReports = 5;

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
    std::size_t largestReport;  ///< bytes: a batch ends with the report that reaches the bound
  } const cases[] = {
      {"short lines", "echomode off", "x\n", 200'000, "\n", Reply, 1024},
      {"long lines", "echomode off", std::string(16000, 'y') + "\n", 400, "\n", Reply, 56 * 1024},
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
    // The batch it waits for, and what it handed over without waiting at a read, which
    // holds at most MaxUnawaitedBytes and the batch that passed them.
    const std::size_t unawaited = THandOver::MaxUnawaitedBytes + THandOver::BatchBytes;
    EXPECT_LE(peak.Reports, THandOver::BatchReports + unawaited / THandOver::ReportBytes)
        << "case: " << c.name;
    EXPECT_LE(peak.Bytes, THandOver::BatchBytes + c.largestReport + unawaited)
        << "case: " << c.name;
    peer.Close();
    // Counted by the panel: long lines roll the earlier reports out of the log. The
    // connection's last reports are handed over without waiting: until every batch has
    // been carried out.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Form().Listener().Server().ConnectionCount() == 0 &&
                 THandOver::PendingBatches() == 0;
        },
        5000, Pump))
        << "case: " << c.name;
    EXPECT_EQ(Panel(1), "DISCONNECTED") << "case: " << c.name;
  }
  EXPECT_TRUE(FFailures.empty());
}

// Many peers stream at once while the window is busy, so that every connection's batch
// waits in the queue. A pass stops at its budget however many batches wait: with a clock
// that moves 1 ms at each look, a pass carries out the five batches its 5 ms allow, not
// the whole queue; the passes after it serve the rest, and every peer gets its answer.
TEST_F(TReportHandOver, APassUnderManyStreamingPeersStopsAtItsBudget) {
  constexpr int Peers = 64;
  std::string stream;
  for (int i = 0; i < 4000; ++i) stream += "x\n";
  stream += "\n";
  std::atomic<int> answered{0};
  std::atomic<int> done{0};
  std::vector<std::thread> peers;
  for (int p = 0; p < Peers; ++p) {
    peers.emplace_back([&] {
      TLoopbackClient peer(FPort);
      peer.Send(stream);
      if (peer.ReadToEnd(60000) == Reply && peer.EndOfStream()) ++answered;
      ++done;
    });
  }
  // Nothing pumps: the connections fill their batches to a bound and wait.
  ASSERT_TRUE(WaitUntil([] { return THandOver::PendingBatches() >= Peers; }, 20000));
  app::THandOver& handOver = Form().HandOver();
  auto now = THandOver::TClock::now();
  handOver.PassClock = [&now] { return now += std::chrono::milliseconds(1); };
  for (int pass = 0; pass < 3; ++pass) {
    const std::size_t pending = THandOver::PendingBatches();
    const std::uint64_t crossings = handOver.Crossings();
    handOver.CarryOutPending();
    // What was queued, and what crossed meanwhile, less what is still queued.
    const std::size_t carriedOut =
        pending + (handOver.Crossings() - crossings) - THandOver::PendingBatches();
    EXPECT_GE(carriedOut, 1u) << "pass " << pass;
    EXPECT_LE(carriedOut, 5u) << "pass " << pass << " went on past its budget";
  }
  handOver.PassClock = [] { return THandOver::TClock::now(); };
  EXPECT_TRUE(WaitUntil([&] { return done == Peers; }, 60000, Pump));
  for (std::thread& peer : peers) peer.join();
  EXPECT_EQ(answered, Peers);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Form().Listener().Server().ConnectionCount() == 0 &&
               THandOver::PendingBatches() == 0;
      },
      5000, Pump));
}

// A stop while peers stream: the connections are released and do not wait for the UI
// thread, yet none holds more than the batch it was released from and one more within a
// batch's bounds (whose bound ends it); the stop returns with every connection's
// disconnect report in the log.
TEST_F(TReportHandOver, TheBoundsHoldWhileAStopEndsStreamingPeers) {
  constexpr int Peers = 8;
  std::string stream;
  for (int i = 0; i < 200'000; ++i) stream += "x\n";
  std::vector<std::unique_ptr<TLoopbackClient>> peers;
  for (int p = 0; p < Peers; ++p) peers.push_back(std::make_unique<TLoopbackClient>(FPort));
  std::vector<std::thread> senders;
  for (auto& peer : peers) senders.emplace_back([&stream, &peer] { peer->Send(stream); });
  // Every connection streams, and waits at a bound, in the middle of its stream.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Form().Listener().Server().ConnectionCount() == Peers &&
               THandOver::PendingBatches() >= Peers;
      },
      20000));
  const std::size_t disconnects = CountLog("Waiting for connection....");
  THandOver::ResetPeakHeld();
  Form().Listener().Server().SetActive(false);
  const THandOver::THeld peak = THandOver::PeakHeld();
  const std::size_t unawaited = THandOver::MaxUnawaitedBytes + THandOver::BatchBytes;
  EXPECT_LE(peak.Reports,
            Peers * (2 * THandOver::BatchReports + 16) + unawaited / THandOver::ReportBytes);
  EXPECT_LE(peak.Bytes, Peers * (2 * THandOver::BatchBytes + 1024) + unawaited);
  EXPECT_EQ(CountLog("Waiting for connection...."), disconnects + Peers);
  EXPECT_EQ(Form().Listener().Server().ConnectionCount(), 0u);
  for (auto& peer : peers) ::shutdown(peer->Fd(), SHUT_RDWR);  // ends the sends
  for (std::thread& sender : senders) sender.join();
}

// Opens a stop scope of the hand-over on a thread of its own once a time has
// passed, releasing whatever waits for the UI thread, so that a stop that would wait for
// ever fails the test instead of hanging it.
class TWatchdog {
 public:
  TWatchdog(THandOver& handOver, std::chrono::milliseconds limit)
      : FThread([this, &handOver, limit] {
          std::unique_lock lock(FLock);
          if (FWake.wait_for(lock, limit, [this] { return FDone; })) return;
          FFired = true;
          const THandOver::TStopScope release(handOver);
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
// connection's reports are in the log, in order.
TEST_F(TReportHandOver, AStopFromTheUiThreadReleasesTheConnectionsAndLogsTheirReports) {
  const std::vector<std::string> disconnect = {"[SERVER] Disconnected.", "",
                                               "Waiting for connection....", ""};
  const auto stopListener = [](app::TMForm& form) { form.Listener().Server().SetActive(false); };
  struct {
    const char* name;
    std::string request;
    bool reportsShown;  ///< false: its reports are handed over and not carried out at the stop
    std::vector<std::string> lines;  ///< after the connect report, before the disconnect report
    std::function<void(app::TMForm&)> stop;
  } const cases[] = {
      {"SetActive(false), idle peer", "", true, {}, stopListener},
      {"SetActive(false), the reports of an idle peer not carried out yet",
       "",
       false,
       {},
       stopListener},
      {"SetActive(false), the connection waiting for the window before its reply",
       "GET / HTTP/1.0\r\n\r\n",
       false,
       {"[INCAME:]GET / HTTP/1.0", "[INCAME:]", "[SERVER] looks like end of HTTP header -",
        "[SERVER] responsing HTTP protocol !"},
       stopListener},
      {"window's shutdown, idle peer", "", true, {}, [](app::TMForm& form) { form.FormDestroy(); }},
  };
  for (const auto& c : cases) {
    Open(0);
    TLoopbackClient peer(FPort);
    ASSERT_TRUE(peer.Connected()) << "case: " << c.name;
    if (!c.request.empty()) peer.Send(c.request);
    if (c.reportsShown) {
      ASSERT_TRUE(WaitUntil([&] { return Panel(2) == "Incoming data ..."; }, 5000, Pump))
          << "case: " << c.name;
    } else {
      // Its reports are handed over (counted) and nobody carries them out.
      const std::size_t reports = 5 + 4 * c.lines.size() / 2;
      ASSERT_TRUE(WaitUntil([&] { return THandOver::Held().Reports >= reports; }, 5000))
          << "case: " << c.name;
      ASSERT_TRUE(LogFrom("[SERVER] Connected !").empty()) << "case: " << c.name;
    }

    TWatchdog watchdog(Form().HandOver(), std::chrono::seconds(5));
    c.stop(Form());
    EXPECT_FALSE(watchdog.Stop()) << "the stop waited for a connection that waited for it, case: "
                                  << c.name;

    const std::vector<std::string> log = LogFrom("[SERVER] Connected !");
    ASSERT_EQ(log.size(), 3 + c.lines.size() + disconnect.size())
        << ::testing::PrintToString(log) << " case: " << c.name;
    EXPECT_EQ(log[1].rfind("- ip = 127.0.0.1:", 0), 0u) << log[1];
    EXPECT_EQ(log[2], "");
    std::vector<std::string> rest = c.lines;
    rest.insert(rest.end(), disconnect.begin(), disconnect.end());
    EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.end()), rest) << "case: " << c.name;
    EXPECT_EQ(Panel(1), "DISCONNECTED") << "case: " << c.name;
    peer.ReadToEnd(2000);
    EXPECT_TRUE(peer.EndOfStream()) << "case: " << c.name;
    EXPECT_EQ(THandOver::Held().Reports, 0u) << "case: " << c.name;
  }
}

}  // namespace
}  // namespace vornapax::test
