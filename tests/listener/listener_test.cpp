// The listener with no window: its reports, in the order a report sink receives them,
// and the flushes that keep a peer from getting ahead of them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "listener/listener.h"
#include "support/loopback.h"

namespace vornapax::test {
namespace {

/// Records every call as one event. A flush waits while the gate is closed; the gate
/// closes by itself once the log line closeAfter has come.
class TRecordingSink : public listener::TReportSink {
 public:
  explicit TRecordingSink(std::string closeAfter = {}) : FCloseAfter(std::move(closeAfter)) {}

  void AddLog(const std::string& text) override {
    const std::lock_guard lock(FLock);
    FEvents.push_back("log " + text);
    if (!FCloseAfter.empty() && text == FCloseAfter) FGateOpen = false;
  }
  void SetPanel(int panel, const std::string& text) override {
    Record("panel " + std::to_string(panel) + " " + text);
  }
  void RepaintStatusBar() override { Record("repaint"); }
  void Flush() override {
    std::unique_lock lock(FLock);
    FEvents.push_back("flush");
    FGate.wait_for(lock, std::chrono::seconds(10), [this] { return FGateOpen; });
  }
  void FlushLast() override { Record("last flush"); }
  void ShowNotice(int panel, const std::string& text, bool shown) override {
    Record("notice " + std::to_string(panel) + (shown ? " shown " : " gone ") + text);
  }

  void OpenGate() {
    {
      const std::lock_guard lock(FLock);
      FGateOpen = true;
    }
    FGate.notify_all();
  }
  /// Every event so far, flushes included.
  std::vector<std::string> Events() const {
    const std::lock_guard lock(FLock);
    return FEvents;
  }
  /// The reports so far, without the flushes.
  std::vector<std::string> Reports() const {
    std::vector<std::string> reports;
    for (std::string& event : Events()) {
      if (event != "flush" && event != "last flush") reports.push_back(std::move(event));
    }
    return reports;
  }

 private:
  void Record(std::string event) {
    const std::lock_guard lock(FLock);
    FEvents.push_back(std::move(event));
  }

  const std::string FCloseAfter;
  mutable std::mutex FLock;
  std::condition_variable FGate;
  bool FGateOpen = true;
  std::vector<std::string> FEvents;
};

/// The address the listener sees for a peer: 127.0.0.1 and the peer's own port.
std::string PeerAddress(const TLoopbackClient& peer) {
  return "127.0.0.1:" + std::to_string(LocalPort(peer.Fd()));
}

void Start(listener::TListener& listener) {
  listener.Server().SetDefaultPort(0);
  listener.Server().SetActive(true);
}

TEST(Listener, ReportsEachStepOfAnExchangeInOrderAndFlushesLast) {
  const std::vector<std::string> connect = {"panel 1 CONNECTED", "log [SERVER] Connected !"};
  const std::vector<std::string> disconnect = {"panel 1 DISCONNECTED",
                                               "log [SERVER] Disconnected.",
                                               "panel 2 ",
                                               "log ",
                                               "log Waiting for connection....",
                                               "log "};
  struct {
    const char* name;
    bool echo;
    std::string request;
    std::string answer;
    std::vector<std::string> lineReports;
  } cases[] = {
      {"HTTP",
       false,
       "GET / HTTP/1.0\r\n\r\n",
       Reply,
       {"panel 2 Incoming data ...", "log [INCAME:]GET / HTTP/1.0", "panel 2 -->14 bytes read.",
        "repaint", "panel 2 Incoming data ...", "log [INCAME:]", "panel 2 -->0 bytes read.",
        "repaint", "log [SERVER] looks like end of HTTP header -",
        "log [SERVER] responsing HTTP protocol !"}},
      {"echo",
       true,
       "\r\nhello\r\nmore\r\n",
       "hello",
       {"panel 2 Incoming data ...", "log [INCAME:]", "panel 2 -->0 bytes read.", "repaint",
        "panel 2 Incoming data ...", "log [INCAME:]hello", "panel 2 -->5 bytes read.", "repaint",
        "log [SERVER] echo - hello"}},
  };
  for (const auto& c : cases) {
    TRecordingSink sink;
    listener::TListener listener(sink);
    listener.SetEchoMode(c.echo);
    Start(listener);
    TLoopbackClient peer(listener.Server().BoundPort());
    const std::string address = PeerAddress(peer);
    peer.Send(c.request);
    EXPECT_EQ(peer.ReadToEnd(), c.answer) << "case: " << c.name;
    EXPECT_TRUE(peer.EndOfStream() && !peer.WasReset()) << "case: " << c.name;
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return listener.Server().ConnectionCount() == 0; }, 5000))
        << "case: " << c.name;

    std::vector<std::string> expected = connect;
    expected.push_back("log - ip = " + address);
    expected.push_back("log ");
    expected.insert(expected.end(), c.lineReports.begin(), c.lineReports.end());
    expected.insert(expected.end(), disconnect.begin(), disconnect.end());
    EXPECT_EQ(sink.Reports(), expected) << "case: " << c.name;
    EXPECT_EQ(sink.Events().back(), "last flush")
        << "the disconnect report is handed over, case: " << c.name;
  }
}

// The answer's last report closes the sink's gate: a connection that wrote its answer
// without flushing first would reach the peer while the gate is shut.
TEST(Listener, ThePeerGetsTheAnswerOnlyOnceTheReportsBeforeItAreFlushed) {
  struct {
    const char* name;
    bool echo;
    std::string request;
    std::string lastReport;
    std::string answer;
  } cases[] = {
      {"HTTP", false, "GET / HTTP/1.0\r\n\r\n", "[SERVER] responsing HTTP protocol !", Reply},
      {"echo", true, "hello\r\n", "[SERVER] echo - hello", "hello"},
  };
  for (const auto& c : cases) {
    TRecordingSink sink(c.lastReport);
    listener::TListener listener(sink);
    listener.SetEchoMode(c.echo);
    Start(listener);
    TLoopbackClient peer(listener.Server().BoundPort());
    peer.Send(c.request);
    // The connection waits in the flush that follows the answer's last report.
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::vector<std::string> events = sink.Events();
          return events.size() >= 2 && events.back() == "flush" &&
                 events[events.size() - 2] == "log " + c.lastReport;
        },
        5000))
        << "case: " << c.name;
    EXPECT_EQ(peer.ReadCount(1, 300), "") << "answered before the flush returned, case: " << c.name;
    EXPECT_FALSE(peer.EndOfStream()) << "closed before the flush returned, case: " << c.name;

    sink.OpenGate();
    EXPECT_EQ(peer.ReadToEnd(), c.answer) << "case: " << c.name;
    EXPECT_TRUE(peer.EndOfStream()) << "case: " << c.name;
  }
}

}  // namespace
}  // namespace vornapax::test
