// The probe commands against real peers on loopback. The probes block the UI thread,
// so most peers here are plain listening sockets: the system completes a connection
// before anybody accepts it, and the test accepts and reads once the probe is done. A
// peer that must answer at once runs on a thread of its own.
#include "form_fixture.h"

namespace vornapax::test {
namespace {

// Accepts one connection and returns every byte it carried up to its end.
std::string AcceptAndReadAll(TLoopbackListener& listener) {
  TLoopbackConnection connection = listener.Accept(2000);
  if (!connection.Valid()) return "<no connection>";
  std::string bytes = connection.ReadToEnd(2000);
  if (!connection.EndOfStream()) bytes += "<no end>";
  return bytes;
}

class TProbes : public TFormFixture {
 protected:
  void UsePort(std::uint16_t port) { Form().FServer->SetDefaultPort(port); }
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
    Type(c.typed);
    EXPECT_TRUE(FFailures.empty()) << "typed: " << c.typed << " " << (FFailures.empty() ? "" : FFailures[0]);
    EXPECT_EQ(AcceptAndReadAll(peer), c.sent + "\r\n") << "typed: " << c.typed;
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

TEST_F(TProbes, ClosedPortFailsTestQuietlyAndSendWithTheSocketError) {
  const TRefusingPort refusing;
  UsePort(refusing.Port());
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
  TLoopbackListener peer;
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
  EXPECT_FALSE(peer.HasPendingConnection(100)) << "no connection was made";
}

// A peer that greets as soon as it has accepted. Whether its greeting reaches the probe
// before the probe closes is up to the threads' timing (the client's own tests leave it
// unread at a close on purpose); either way the probe delivers its word and does not
// fail, and the next probe goes through the same client as if nothing had come.
TEST_F(TProbes, APeerThatGreetsDoesNotDisturbTheNextProbe) {
  TLoopbackPeer greeter(TPeerAct::GreetThenRead);
  UsePort(greeter.Port());
  Type("send 127.0.0.1 hi");
  const TPeerSaw& greeted = greeter.Finish();
  EXPECT_TRUE(greeted.Accepted && greeted.Greeted);
  EXPECT_EQ(greeted.Received, "hi\r\n");

  TLoopbackPeer next(TPeerAct::Read);
  UsePort(next.Port());
  Type("send 127.0.0.1 again");
  EXPECT_EQ(next.Finish().Received, "again\r\n");
  EXPECT_TRUE(FFailures.empty()) << FFailures.front();
  EXPECT_EQ(CountLog("[COMMAND] sent a message : hi"), 1u);
  EXPECT_EQ(CountLog("[COMMAND] sent a message : again"), 1u);
}

}  // namespace
}  // namespace vornapax::test
