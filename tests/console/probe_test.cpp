// The probe commands against real peers on loopback, with no window. A probe blocks
// its caller, so the peers here are listening sockets that accept when asked (the
// system completes a connection before anybody accepts it, and the test accepts and
// reads once the probe is done), or peers on a thread of their own.
#include <algorithm>

#include "console_fixture.h"
#include "platform/net/socket_error.h"

namespace vornapax::test {
namespace {

/// Accepts the connection that waits at listener and returns every byte it carried up
/// to its end.
std::string AcceptAndReadAll(TLoopbackListener& listener) {
  TLoopbackConnection connection = listener.Accept(TLoopbackPeer::AcceptMs);
  if (!connection.Valid()) return "<no connection>";
  const std::string bytes = connection.ReadToEnd();
  return connection.EndOfStream() ? bytes : bytes + "<no end>";
}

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
  TLoopbackListener peer;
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
    EXPECT_EQ(AcceptAndReadAll(peer), c.sent + "\r\n") << "typed: " << c.typed;
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[COMMAND] \"send\" command try to connect to \"" + c.host + "\" ..",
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
  EXPECT_EQ(LinesOf("test 127.0.0.1", &box),
            std::vector<std::string>{"[SERVER] failed to connect to 127.0.0.1!"});
  EXPECT_EQ(box, console::TBox::Clear);

  FLog.Lines.clear();
  EXPECT_EQ(FailureOf("send 127.0.0.1 hi"), "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(FLog.Lines, std::vector<std::string>{
                            "[COMMAND] \"send\" command try to connect to \"127.0.0.1\" .."});
}

TEST_F(TProbes, EmptyHostAndPortZeroFailBeforeAnyNetworkActivity) {
  TLoopbackListener peer;
  struct {
    const char* name;
    std::uint16_t port;
    const char* testTyped;
    const char* testLine;
    const char* sendTyped;
  } cases[] = {
      {"empty host", peer.Port(), "test \"\"", "[SERVER] failed to connect to !", "send \"\" hi"},
      {"port 0", 0, "test 127.0.0.1", "[SERVER] failed to connect to 127.0.0.1!",
       "send 127.0.0.1 hi"},
  };
  for (const auto& c : cases) {
    UsePort(c.port);
    EXPECT_EQ(LinesOf(c.testTyped), std::vector<std::string>{c.testLine}) << "case: " << c.name;
    EXPECT_EQ(FailureOf(c.sendTyped), "") << "case: " << c.name;
  }
  EXPECT_FALSE(peer.HasPendingConnection(AbsenceMs)) << "no connection was made";
}

TEST_F(TProbes, APeerThatGreetsDoesNotDisturbTheNextProbe) {
  // Each peer greets as soon as it has accepted. The first probe's line is more than the
  // two sides hold before the peer reads, so its greeting waits there, unread, when the
  // probe ends; the next one's greeting may come before or after its end.
  const struct {
    std::string word;
    bool greetingWaits;
  } probes[] = {
      {std::string(8 * 1024 * 1024, 'g'), true},
      {"hi", false},
  };
  for (const auto& p : probes) {
    const std::string which = "a line of " + std::to_string(p.word.size() + 2) + " bytes";
    TLoopbackPeer greeter(TPeerAct::GreetThenRead);
    UsePort(greeter.Port());
    EXPECT_EQ(FailureOf("send 127.0.0.1 " + p.word), "<none>") << which;
    const TPeerSaw& saw = greeter.Finish();
    EXPECT_TRUE(saw.Greeted) << which;
    EXPECT_TRUE(saw.Received == p.word + "\r\n")
        << which << ": " << saw.Received.size() << " arrived";
    EXPECT_TRUE(saw.EndOfStream) << which << ": read error " << saw.ReadError;
    if (p.greetingWaits) {
      EXPECT_FALSE(saw.ResetAfterEnd) << which << ": the greeting was not dropped";
    }
  }
  EXPECT_EQ(std::count_if(FLog.Lines.begin(), FLog.Lines.end(),
                          [](const std::string& line) {
                            return line.rfind("[COMMAND] sent a message : ", 0) == 0;
                          }),
            2);
}

}  // namespace
}  // namespace vornapax::test
