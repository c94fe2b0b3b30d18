// The probe commands against real peers on loopback. The probes block the UI thread,
// so the peers here are plain listening sockets: the system completes a connection
// before anybody accepts it, and the test accepts and reads once the probe is done.
#include <chrono>

#include "form_fixture.h"
#include "support/unanswered.h"

namespace vornapax::test {
namespace {

// A listening socket on 127.0.0.1 that accepts only when asked to.
class TPeerListener {
 public:
  TPeerListener() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::listen(FFd, 8);
    socklen_t length = sizeof a;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &length);
    FPort = ntohs(a.sin_port);
  }
  ~TPeerListener() { ::close(FFd); }
  std::uint16_t Port() const { return FPort; }

  /// Accepts one connection and returns every byte it carried up to its end.
  std::string AcceptAndReadAll() {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return "<no connection>";
    const int fd = ::accept(FFd, nullptr, nullptr);
    std::string bytes;
    char chunk[4096];
    for (;;) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 2000) <= 0) {
        bytes += "<no end>";
        break;
      }
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
  }
  bool Pending() {
    pollfd p{FFd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
  }

 private:
  int FFd = -1;
  std::uint16_t FPort = 0;
};

class TProbes : public TFormFixture {
 protected:
  void UsePort(std::uint16_t port) { Form().FServer->SetDefaultPort(port); }
  std::size_t CountLogStarting(const std::string& start) const {
    std::size_t n = 0;
    for (const std::string& line : Log()) {
      if (line.rfind(start, 0) == 0) ++n;
    }
    return n;
  }
};

TEST_F(TProbes, SendWritesExactlyTheWordAndCrLfThenEnds) {
  TPeerListener peer;
  UsePort(peer.Port());
  struct {
    const char* typed;
    std::string host;
    std::string sent;
  } cases[] = {
      {"send 127.0.0.1 hello world", "127.0.0.1", "hello"},
      {"send localhost \"hello big world\"", "localhost", "hello big world"},
      {"send LocalHost \"\"", "LocalHost", ""},
      {"send 127.0.0.1 a,b", "127.0.0.1", "a,b"},
  };
  for (const auto& c : cases) {
    Type(c.typed);
    EXPECT_TRUE(FFailures.empty()) << "typed: " << c.typed << " " << (FFailures.empty() ? "" : FFailures[0]);
    EXPECT_EQ(peer.AcceptAndReadAll(), c.sent + "\r\n") << "typed: " << c.typed;
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "[COMMAND] \"send\" command try to connect to \"" + c.host + "\" ..");
    EXPECT_EQ(log.back(), "[COMMAND] sent a message : " + c.sent);
    EXPECT_EQ(BoxText(), "");
  }
}

TEST_F(TProbes, ProbesReachTheProgramsOwnListener) {
  UsePort(FPort);
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1"}) {
    const std::size_t reports = CountLog("Waiting for connection....");
    Type(QString("send ") + host + " hello");
    EXPECT_TRUE(FFailures.empty()) << host;
    ASSERT_TRUE(WaitForDisconnects(reports + 1)) << host;
    EXPECT_EQ(CountLog("[INCAME:]hello"), reports + 1) << host;
  }
  const std::size_t connects = CountLog("[SERVER] Connected !");
  Type("test 127.0.0.1");
  EXPECT_EQ(Log().back(), "[SERVER] connecting OK.");
  ASSERT_TRUE(WaitForDisconnects(4));
  EXPECT_EQ(CountLog("[SERVER] Connected !"), connects + 1);
}

TEST_F(TProbes, ProbesReachTheProgramsOwnListenerOverIPv6) {
  UsePort(FPort);
  for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    const std::size_t reports = CountLog("Waiting for connection....");
    const std::size_t received = CountLog("[INCAME:]hello");
    const std::size_t fromV6 = CountLogStarting("- ip = [::1]:");
    Type(QString("send ") + host + " hello");
    EXPECT_TRUE(FFailures.empty()) << host << ": " << (FFailures.empty() ? "" : FFailures[0]);
    ASSERT_TRUE(WaitForDisconnects(reports + 1)) << host;
    EXPECT_EQ(CountLog("[COMMAND] \"send\" command try to connect to \"" + std::string(host) + "\" .."), 1u) << host;
    EXPECT_EQ(CountLog("[INCAME:]hello"), received + 1) << host;
    EXPECT_EQ(CountLogStarting("- ip = [::1]:"), fromV6 + 1) << host << ": not over IPv6";

    Type(QString("test ") + host);
    EXPECT_EQ(Log().back(), "[SERVER] connecting OK.") << host;
    ASSERT_TRUE(WaitForDisconnects(reports + 2)) << host;
    EXPECT_EQ(CountLogStarting("- ip = [::1]:"), fromV6 + 2) << host << ": not over IPv6";
  }
  EXPECT_EQ(CountLog("[COMMAND] sent a message : hello"), 3u);
}

TEST_F(TProbes, ClosedPortOverIPv6FailsLikeOverIPv4) {
  UsePort(UnusedPort());
  const struct {
    const char* host;
  } cases[] = {{"::1"}, {"[::1]"}};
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
    EXPECT_EQ(Log().back(), "[COMMAND] \"send\" command try to connect to \"" + std::string(c.host) + "\" ..");
    EXPECT_EQ(BoxText(), send);
  }
}

// A host that never answers holds the window for ConnectTimeout, then fails as a
// refused one does, with the time-out's socket error. The two probes wait 21 s each.
TEST_F(TProbes, UnansweredHostFailsAfterTheConnectTimeout) {
  test::TUnansweredPort silent;
  ASSERT_TRUE(silent.Drops()) << "this system answers a full accept queue; the test needs it to drop the SYN";
  UsePort(silent.Port());

  const auto start = std::chrono::steady_clock::now();
  Type("send 127.0.0.1 hi");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(FFailures.size(), 1u);
  EXPECT_EQ(FFailures[0], "Socket Error # 10060\r\nConnection timed out.");
  EXPECT_GE(waited, net::ConnectTimeout);
  EXPECT_LT(waited, std::chrono::seconds(25)) << "a fault bound, not a speed goal";
  EXPECT_EQ(Log().back(), "[COMMAND] \"send\" command try to connect to \"127.0.0.1\" ..");
  EXPECT_EQ(BoxText(), "send 127.0.0.1 hi");

  Type("test 127.0.0.1");
  EXPECT_EQ(Log().back(), "[SERVER] failed to connect to 127.0.0.1!");
  EXPECT_EQ(BoxText(), "");
  EXPECT_EQ(FFailures.size(), 1u);
}

TEST_F(TProbes, ClosedPortFailsTestQuietlyAndSendWithTheSocketError) {
  UsePort(UnusedPort());
  Type("test 127.0.0.1");
  EXPECT_EQ(Log().back(), "[SERVER] failed to connect to 127.0.0.1!");
  EXPECT_EQ(BoxText(), "");
  EXPECT_TRUE(FFailures.empty());

  Type("send 127.0.0.1 hi");
  ASSERT_EQ(FFailures.size(), 1u);
  EXPECT_EQ(FFailures[0], "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(Log().back(), "[COMMAND] \"send\" command try to connect to \"127.0.0.1\" ..");
  EXPECT_EQ(BoxText(), "send 127.0.0.1 hi");
}

TEST_F(TProbes, EmptyHostAndPortZeroFailBeforeAnyNetworkActivity) {
  TPeerListener peer;
  struct {
    const char* name;
    std::uint16_t port;
    const char* testTyped;
    const char* testLine;
    const char* sendTyped;
  } cases[] = {
      {"empty host", peer.Port(), "test \"\"", "[SERVER] failed to connect to !", "send \"\" hi"},
      {"port 0", 0, "test 127.0.0.1", "[SERVER] failed to connect to 127.0.0.1!", "send 127.0.0.1 hi"},
  };
  for (const auto& c : cases) {
    UsePort(c.port);
    FFailures.clear();
    Type(c.testTyped);
    EXPECT_EQ(Log().back(), c.testLine) << "case: " << c.name;
    EXPECT_TRUE(FFailures.empty()) << "case: " << c.name;
    Type(c.sendTyped);
    ASSERT_EQ(FFailures.size(), 1u) << "case: " << c.name;
    EXPECT_EQ(FFailures[0], "") << "case: " << c.name;
    EXPECT_EQ(BoxText(), c.sendTyped) << "case: " << c.name;
  }
  EXPECT_FALSE(peer.Pending()) << "no connection was made";
}

TEST_F(TProbes, APeerThatGreetsDoesNotDisturbTheNextProbe) {
  // A greeting peer: accept at once and write before the probe closes.
  TPeerListener peer;
  UsePort(peer.Port());
  std::thread greeter([&] {
    for (int i = 0; i < 2; ++i) {
      std::string bytes = peer.AcceptAndReadAll();
      EXPECT_EQ(bytes, "hi\r\n");
    }
  });
  Type("send 127.0.0.1 hi");
  Type("send 127.0.0.1 hi");
  greeter.join();
  EXPECT_TRUE(FFailures.empty());
  EXPECT_EQ(CountLog("[COMMAND] sent a message : hi"), 2u);
}

}  // namespace
}  // namespace vornapax::test
