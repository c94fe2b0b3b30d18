// The probe commands against real peers on loopback, with no window. A probe blocks
// its caller, so the peers here are plain listening sockets: the system completes a
// connection before anybody accepts it, and the test accepts and reads once the probe
// is done.
#include <poll.h>

#include <algorithm>
#include <thread>

#include "console_fixture.h"
#include "platform/net/socket_error.h"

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

class TProbes : public TConsoleFixture {
 protected:
  void UsePort(std::uint16_t port) { FControls.SetDefaultPort(port); }
  /// The message of the failure that the cycle on typed leaves with; "<none>" if none.
  std::string FailureOf(const std::string& typed) {
    try {
      Run(typed);
    } catch (const std::exception& failure) {
      return failure.what();
    }
    return "<none>";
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
    console::TBox box{};
    const std::vector<std::string> lines = LinesOf(c.typed, &box);
    EXPECT_EQ(peer.AcceptAndReadAll(), c.sent + "\r\n") << "typed: " << c.typed;
    EXPECT_EQ(lines, (std::vector<std::string>{"[COMMAND] \"send\" command try to connect to \"" + c.host + "\" ..",
                                               "[COMMAND] sent a message : " + c.sent}))
        << "typed: " << c.typed;
    EXPECT_EQ(box, console::TBox::Clear) << "typed: " << c.typed;
  }
}

TEST_F(TProbes, ProbesReachARealListenerOnTheListenersPort) {
  UsePort(BoundPort());
  std::vector<std::string> sent;
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1"}) {
    Run(std::string("send ") + host + " hello");
    sent.push_back("hello");
    EXPECT_TRUE(WaitUntil([&] { return FControls.Received() == sent; }, 5000)) << host;
  }
  EXPECT_EQ(LinesOf("test 127.0.0.1"), std::vector<std::string>{"[SERVER] connecting OK."});
}

TEST_F(TProbes, ClosedPortFailsTestQuietlyAndSendWithTheSocketError) {
  const TRefusingPort refusing;
  UsePort(refusing.Port());
  console::TBox box{};
  EXPECT_EQ(LinesOf("test 127.0.0.1", &box), std::vector<std::string>{"[SERVER] failed to connect to 127.0.0.1!"});
  EXPECT_EQ(box, console::TBox::Clear);

  FLog.Lines.clear();
  EXPECT_EQ(FailureOf("send 127.0.0.1 hi"), "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(FLog.Lines, std::vector<std::string>{"[COMMAND] \"send\" command try to connect to \"127.0.0.1\" .."});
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
    EXPECT_EQ(LinesOf(c.testTyped), std::vector<std::string>{c.testLine}) << "case: " << c.name;
    EXPECT_EQ(FailureOf(c.sendTyped), "") << "case: " << c.name;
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
  EXPECT_EQ(FailureOf("send 127.0.0.1 hi"), "<none>");
  EXPECT_EQ(FailureOf("send 127.0.0.1 hi"), "<none>");
  greeter.join();
  EXPECT_EQ(std::count(FLog.Lines.begin(), FLog.Lines.end(), "[COMMAND] sent a message : hi"), 2);
}

}  // namespace
}  // namespace vornapax::test
