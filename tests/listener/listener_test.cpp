// The listener with no window: its reports, in the order a report sink receives them,
// and the flushes that keep a peer from getting ahead of them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "listener/listener.h"
#include "support/loopback.h"

namespace vornapax::test {
namespace {

/// A log line's report as the sink got it, its views copied.
struct TLine {
  std::string Text;
  std::int64_t Time = 0;
  std::uint64_t Connection = 0;
  std::string Peer;
  std::string Bytes;
};

/// Records every call as one event. A flush waits while the gate is closed; the gate
/// closes by itself once the log line closeAfter has come.
class TRecordingSink : public listener::TReportSink {
 public:
  explicit TRecordingSink(std::string closeAfter = {}) : FCloseAfter(std::move(closeAfter)) {}

  void AddLog(const std::string& text, const listener::TLineFacts& facts) override {
    const std::lock_guard lock(FLock);
    FEvents.push_back("log " + text);
    FLines.push_back(
        {text, facts.Time, facts.Connection, std::string(facts.Peer), std::string(facts.Bytes)});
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
  void FlushNoWait() override { Record("flush, no wait"); }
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
  std::vector<TLine> Lines() const {
    const std::lock_guard lock(FLock);
    return FLines;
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
      if (!event.starts_with("flush")) reports.push_back(std::move(event));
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
  std::vector<TLine> FLines;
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
    EXPECT_EQ(sink.Events().back(), "flush, no wait")
        << "the disconnect report is handed over, case: " << c.name;
  }
}

// What each log line's report knows besides its text: the connection's number, counted
// from 1 and on across a restart; the peer, on the connect report's first line only; a
// received line's bytes as they came, its line end included; and the time, taken on the
// connection's side when the line came (or the connection was accepted), not later.
TEST(Listener, EachLineCarriesItsConnectionPeerBytesAndTime) {
  struct {
    const char* bytes;  ///< one line as sent, its line end included
    const char* text;
  } const lines[] = {
      {"GET / HTTP/1.0\r\n", "[INCAME:]GET / HTTP/1.0"},
      {"bare LF\n", "[INCAME:]bare LF"},
      {"\r\r\n", "[INCAME:]\r"},
      {"\n", "[INCAME:]"},
  };
  TRecordingSink sink;
  listener::TListener listener(sink);
  Start(listener);
  for (std::uint64_t connection = 1; connection <= 3; ++connection) {
    if (connection == 3) {  // a restart goes on counting
      listener.Server().SetActive(false);
      Start(listener);
    }
    const std::size_t first = sink.Lines().size();
    const std::int64_t before = net::NowMsecs();
    TLoopbackClient peer(listener.Server().BoundPort());
    const std::string address = PeerAddress(peer);
    std::vector<std::int64_t> sent;
    for (const auto& line : lines) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      sent.push_back(net::NowMsecs());
      peer.Send(line.bytes);
    }
    EXPECT_EQ(peer.ReadToEnd(), Reply);
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return listener.Server().ConnectionCount() == 0; }, 5000));

    const std::vector<TLine> all = sink.Lines();
    const std::vector<TLine> got(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    ASSERT_EQ(got.size(), 3 + std::size(lines) + 2 + 4) << "connection " << connection;
    std::size_t received = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const TLine& line = got[i];
      const std::string where = "connection " + std::to_string(connection) + ", " + line.Text;
      EXPECT_EQ(line.Connection, connection) << where;
      EXPECT_EQ(line.Peer, i == 0 ? address : "") << where;
      if (i < 3) {
        EXPECT_EQ(line.Time, got[0].Time) << where << ": the connect report is timed at accept";
        EXPECT_GE(line.Time, before) << where;
        EXPECT_LE(line.Time, sent[0]) << where;
      }
      if (line.Text.starts_with("[INCAME:]")) {
        ASSERT_LT(received, std::size(lines)) << where;
        EXPECT_EQ(line.Text, lines[received].text) << where;
        EXPECT_EQ(line.Bytes, lines[received].bytes) << where;
        EXPECT_GE(line.Time, sent[received]) << where;
        EXPECT_LT(line.Time, sent[received] + 1000) << where << ": timed when it came";
        ++received;
      } else {
        EXPECT_EQ(line.Bytes, "") << where;
      }
    }
    EXPECT_EQ(received, std::size(lines)) << "connection " << connection;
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
