// The probe commands of the window against its own listener and against peers that
// refuse or never answer: what the log and the failure box show.
#include <chrono>
#include <thread>

#include "form_fixture.h"
#include "support/unanswered.h"

namespace vornapax::test {
namespace {

class TFormProbes : public TFormFixture {
 protected:
  void UsePort(std::uint16_t port) { Form().Listener().Server().SetDefaultPort(port); }
  std::size_t CountLogStarting(const std::string& start) const {
    std::size_t n = 0;
    for (const std::string& line : Log()) {
      if (line.rfind(start, 0) == 0) ++n;
    }
    return n;
  }
};

TEST_F(TFormProbes, ProbesReachTheProgramsOwnListenerOverIPv6) {
  UsePort(FPort);
  for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    const std::size_t reports = CountLog("Waiting for connection....");
    const std::size_t received = CountLog("[INCAME:]hello");
    const std::size_t fromV6 = CountLogStarting("- ip = [::1]:");
    Type(QString("send ") + host + " hello");
    EXPECT_TRUE(FFailures.empty()) << host << ": " << (FFailures.empty() ? "" : FFailures[0]);
    ASSERT_TRUE(WaitForDisconnects(reports + 1)) << host;
    EXPECT_EQ(
        CountLog("[COMMAND] \"send\" command try to connect to \"" + std::string(host) + "\" .."),
        1u)
        << host;
    EXPECT_EQ(CountLog("[INCAME:]hello"), received + 1) << host;
    EXPECT_EQ(CountLogStarting("- ip = [::1]:"), fromV6 + 1) << host << ": not over IPv6";

    Type(QString("test ") + host);
    EXPECT_EQ(Log().back(), "[SERVER] connecting OK.") << host;
    ASSERT_TRUE(WaitForDisconnects(reports + 2)) << host;
    EXPECT_EQ(CountLogStarting("- ip = [::1]:"), fromV6 + 2) << host << ": not over IPv6";
  }
  EXPECT_EQ(CountLog("[COMMAND] sent a message : hello"), 3u);
}

TEST_F(TFormProbes, ClosedPortOverIPv6FailsLikeOverIPv4) {
  const TRefusingPort refusing;
  UsePort(refusing.Port());
  const struct { const char* host; } cases[] = {{"::1"}, {"[::1]"}};
  for (const auto& c : cases) {
    FFailures.clear();
    Type(QString("test ") + c.host);
    EXPECT_EQ(Log().back(), std::string("[SERVER] failed to connect to ") + c.host + "!");
    EXPECT_EQ(BoxText(), "");
    EXPECT_TRUE(FFailures.empty()) << c.host;

    const std::string send = std::string("send ") + c.host + " hi";
    Type(QString::fromStdString(send));
    ASSERT_EQ(FFailures.size(), 1u) << c.host;
    EXPECT_EQ(FFailures[0], "Socket Error # 10061\r\nConnection refused.") << c.host;
    EXPECT_EQ(Log().back(),
              "[COMMAND] \"send\" command try to connect to \"" + std::string(c.host) + "\" ..");
    EXPECT_EQ(BoxText(), send);
  }
}

// A host that never answers holds the window for the probe's time-out (shortened here
// from the 21 s of ConnectTimeout), then fails as a refused one does, with the
// time-out's socket error.
TEST_F(TFormProbes, UnansweredHostFailsAfterTheConnectTimeout) {
  test::TUnansweredPort silent;
  ASSERT_TRUE(silent.Drops())
      << "this system answers a full accept queue; the test needs it to drop the SYN";
  UsePort(silent.Port());
  net::TIdTCPClient& client = Form().Console().Client();
  EXPECT_EQ(client.Timeout, net::ConnectTimeout);
  client.Timeout = std::chrono::milliseconds(200);

  const auto start = std::chrono::steady_clock::now();
  Type("send 127.0.0.1 hi");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(FFailures.size(), 1u);
  EXPECT_EQ(FFailures[0], "Socket Error # 10060\r\nConnection timed out.");
  EXPECT_GE(waited, client.Timeout);
  EXPECT_EQ(Log().back(), "[COMMAND] \"send\" command try to connect to \"127.0.0.1\" ..");
  EXPECT_EQ(BoxText(), "send 127.0.0.1 hi");

  Type("test 127.0.0.1");
  EXPECT_EQ(Log().back(), "[SERVER] failed to connect to 127.0.0.1!");
  EXPECT_EQ(BoxText(), "");
  EXPECT_EQ(FFailures.size(), 1u);
}

// While a probe holds the UI thread, a peer's lines are timed when they came, not when
// the window got round to them: each line read during the probe, and carried out with
// the others once it is over, shows the time it was sent (the times column on).
TEST_F(TFormProbes, LinesThatCameDuringAProbeShowWhenTheyCame) {
  test::TUnansweredPort silent;
  ASSERT_TRUE(silent.Drops())
      << "this system answers a full accept queue; the test needs it to drop the SYN";
  UsePort(silent.Port());
  Form().Logger->SetShowTimes(true);

  const struct {
    std::chrono::milliseconds at;  ///< into the probe
    std::string bytes;
    std::string logged;
  } lines[] = {
      {std::chrono::milliseconds(2000), "GET / HTTP/1.0\r\n", "[INCAME:]GET / HTTP/1.0"},
      {std::chrono::milliseconds(4000), "Host: x\r\n", "[INCAME:]Host: x"},
      {std::chrono::milliseconds(5000), "\r\n", "[INCAME:]"},
  };
  std::vector<std::int64_t> sent;
  std::string answer;
  const auto start = std::chrono::steady_clock::now();
  std::thread peer([&] {
    std::this_thread::sleep_until(start + lines[0].at - std::chrono::milliseconds(200));
    TLoopbackClient client(FPort);
    for (const auto& line : lines) {
      std::this_thread::sleep_until(start + line.at);
      sent.push_back(net::NowMsecs());
      client.Send(line.bytes);
    }
    answer = client.ReadToEnd(40000);
  });
  Type("test 127.0.0.1");  // holds the UI thread for ConnectTimeout
  const auto probeEnd = std::chrono::steady_clock::now();
  const std::size_t disconnects = CountLog("Waiting for connection....");
  EXPECT_TRUE(WaitForDisconnects(disconnects + 1, 10000));
  peer.join();
  EXPECT_GE(probeEnd - start, net::ConnectTimeout);
  EXPECT_EQ(answer, Reply);

  const log::TLineStore& store = Form().Logger->Store();
  std::size_t found = 0;
  for (int i = 0; i < store.LineCount() && found < std::size(lines); ++i) {
    if (store.Line(i).toStdString() != lines[found].logged) continue;
    const std::int64_t late = store.Time(i) - sent[found];
    EXPECT_GE(late, 0) << lines[found].logged;
    EXPECT_LT(late, 1000) << lines[found].logged << ": timed when the window got round to it";
    EXPECT_TRUE(Form().Logger->Shown().Line(i).endsWith(store.Line(i)));
    ++found;
  }
  EXPECT_EQ(found, std::size(lines)) << "the lines, in order";
}

}  // namespace
}  // namespace vornapax::test
