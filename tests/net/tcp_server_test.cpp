// The listener on real loopback sockets: connection reports, stops and restarts.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/net/socket_error.h"
#include "platform/net/tcp_server.h"
#include "support/loopback.h"

namespace vornapax::net {
namespace {

using test::TLoopbackClient;
using test::WaitUntil;

// A listener on a port the system picks, whose handlers record what happens. The line
// handler only waits for lines until the peer goes away, as a reader would.
class TServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FServer.OnConnect = [this](TIdContext& c) { Record("connect " + c.PeerAddress()); };
    FServer.OnExecute = [this](TIdContext& c) { Record("line " + c.IOHandler().ReadLn()); };
    FServer.OnDisconnect = [this](TIdContext&) { Record("disconnect"); };
    FServer.SetDefaultPort(0);
    FServer.SetActive(true);
    FPort = FServer.BoundPort();
  }

  void Record(const std::string& event) {
    std::lock_guard lock(FLock);
    FEvents.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(FLock);
    return FEvents;
  }
  std::size_t Count(const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& e : Events()) {
      if (e.rfind(prefix, 0) == 0) ++n;
    }
    return n;
  }

  std::mutex FLock;
  std::vector<std::string> FEvents;
  std::uint16_t FPort = 0;
  TIdTCPServer FServer;  // last, so that it stops before what its handlers touch goes
};

TEST_F(TServerFixture, ReportsConnectLinesAndDisconnectInOrder) {
  {
    TLoopbackClient client(FPort);
    ASSERT_TRUE(client.Connected());
    client.Send("one\r\ntwo\n");
  }
  ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }, 5000));
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].rfind("connect 127.0.0.1:", 0), 0u) << events[0];
  EXPECT_EQ(events[1], "line one");
  EXPECT_EQ(events[2], "line two");
  EXPECT_EQ(events[3], "disconnect");
  EXPECT_TRUE(WaitUntil([&] { return FServer.ConnectionCount() == 0; }, 5000));
}

TEST_F(TServerFixture, ServesTwoPeersAtOnce) {
  TLoopbackClient first(FPort);
  TLoopbackClient second(FPort);
  ASSERT_TRUE(WaitUntil([&] { return Count("connect") == 2; }, 5000));
  first.Close();
  ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }, 5000));
  EXPECT_EQ(FServer.ConnectionCount(), 1u);
  second.Send("still here\n");
  EXPECT_TRUE(WaitUntil([&] { return Count("line still here") == 1; }, 5000));
}

TEST_F(TServerFixture, StopClosesOpenPeersAndReportsEach) {
  std::vector<std::unique_ptr<TLoopbackClient>> peers;
  for (int i = 0; i < 5; ++i) peers.push_back(std::make_unique<TLoopbackClient>(FPort));
  ASSERT_TRUE(WaitUntil([&] { return Count("connect") == 5; }, 5000));
  FServer.SetActive(false);
  EXPECT_FALSE(FServer.Active());
  EXPECT_EQ(Count("disconnect"), 5u);
  EXPECT_EQ(FServer.ConnectionCount(), 0u);
  for (auto& peer : peers) {
    peer->ReadToEnd(2000);
    EXPECT_TRUE(peer->EndOfStream());
  }
  EXPECT_NE(TLoopbackClient(FPort).Error(), 0) << "the former port must refuse";
}

TEST_F(TServerFixture, StartWhenActiveAndStopWhenStoppedChangeNothing) {
  FServer.SetActive(true);
  EXPECT_EQ(FServer.BoundPort(), FPort);
  EXPECT_TRUE(TLoopbackClient(FPort).Connected());
  ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }, 5000));
  FServer.SetActive(false);
  FServer.SetActive(false);
  EXPECT_FALSE(FServer.Active());
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(TServerFixture, RestartsOnTheSamePortRightAfterServing) {
  // The listener closes first, so its side of the connection sits in TIME_WAIT.
  FServer.OnExecute = [](TIdContext& c) {
    c.IOHandler().ReadLn();
    c.IOHandler().WriteLn("bye");
    c.IOHandler().Close();
  };
  FServer.SetActive(false);
  FServer.SetDefaultPort(FPort);
  FServer.SetActive(true);
  TLoopbackClient client(FPort);
  client.Send("hi\n");
  EXPECT_EQ(client.ReadToEnd(), "bye\r\n");
  FServer.SetActive(false);
  ASSERT_NO_THROW(FServer.SetActive(true));
  EXPECT_TRUE(TLoopbackClient(FPort).Connected());
}

TEST_F(TServerFixture, PortHeldByAnotherListenerFailsTheStart) {
  TIdTCPServer other;
  other.SetDefaultPort(FPort);
  try {
    other.SetActive(true);
    FAIL() << "bound a port that another socket listens on";
  } catch (const EIdCouldNotBindSocket& failure) {
    EXPECT_STREQ(failure.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_FALSE(other.Active());
  other.SetDefaultPort(0);
  EXPECT_NO_THROW(other.SetActive(true));
}

TEST_F(TServerFixture, AcceptsIpv6OnTheSamePort) {
  TLoopbackClient client(FPort, true);
  if (!client.Connected()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ASSERT_TRUE(WaitUntil([&] { return Count("connect") == 1; }, 5000));
  EXPECT_EQ(Events()[0].rfind("connect [::1]:", 0), 0u) << Events()[0];
}

TEST_F(TServerFixture, LineOverTheLimitEndsTheConnection) {
  TLoopbackClient client(FPort);
  client.Send(std::string(MaxLineLength, 'a') + "\r\n");
  client.ReadToEnd();
  EXPECT_TRUE(client.EndOfStream());
  ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }, 5000));
  EXPECT_EQ(Count("line"), 0u);
}

}  // namespace
}  // namespace vornapax::net
