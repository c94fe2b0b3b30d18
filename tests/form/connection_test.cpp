// Connection reports in the real window, from real peers on loopback.
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include "form_fixture.h"
#include "platform/net/socket.h"

namespace vornapax::test {
namespace {

class TConnections : public TFormFixture {};

const std::vector<std::string> DisconnectReport = {"[SERVER] Disconnected.", "",
                                                   "Waiting for connection....", ""};

TEST_F(TConnections, ConnectAndCloseGiveTheExactReportAndPanels) {
  const std::size_t before = Log().size();
  {
    TLoopbackClient peer(FPort);
    ASSERT_TRUE(WaitForLogCount("[SERVER] Connected !", 1));
    ASSERT_TRUE(WaitUntil([&] { return Panel(2) == "Incoming data ..."; }, 5000, Pump));
    EXPECT_EQ(Panel(1), "CONNECTED");
  }
  ASSERT_TRUE(WaitForDisconnects(1));
  const std::vector<std::string> log = Log();
  const std::vector<std::string> report(log.begin() + static_cast<std::ptrdiff_t>(before),
                                        log.end());
  ASSERT_EQ(report.size(), 7u);
  EXPECT_EQ(report[0], "[SERVER] Connected !");
  EXPECT_EQ(report[1].rfind("- ip = 127.0.0.1:", 0), 0u) << report[1];
  EXPECT_GT(report[1].size(), std::string("- ip = 127.0.0.1:").size());
  EXPECT_EQ(report[2], "");
  EXPECT_EQ(std::vector<std::string>(report.begin() + 3, report.end()), DisconnectReport);
  EXPECT_EQ(Panel(1), "DISCONNECTED");
  EXPECT_EQ(Panel(2), "");
}

TEST_F(TConnections, TwoPeersAtOnceEachGetTheirReports) {
  TLoopbackClient first(FPort);
  TLoopbackClient second(FPort, true);
  const bool v6 = second.Connected();
  ASSERT_TRUE(WaitForLogCount("[SERVER] Connected !", v6 ? 2 : 1));
  if (v6) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          for (const std::string& line : Log()) {
            if (line.rfind("- ip = [::1]:", 0) == 0) return true;
          }
          return false;
        },
        5000, Pump));
  }
  first.Close();
  ASSERT_TRUE(WaitForDisconnects(1));
  EXPECT_TRUE(WaitUntil(
      [&] { return Form().Listener().Server().ConnectionCount() == (v6 ? 1u : 0u); }, 5000, Pump));
  EXPECT_EQ(CountLog("[SERVER] Disconnected."), 1u);
}

TEST_F(TConnections, ClosingTheWindowWithPeersOpenReportsThemAndEnds) {
  std::vector<std::unique_ptr<TLoopbackClient>> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(std::make_unique<TLoopbackClient>(FPort));
  ASSERT_TRUE(WaitForLogCount("[SERVER] Connected !", 3));
  Form().close();
  Form().FormDestroy();  // what the end of the program does once the loop has ended
  EXPECT_FALSE(Form().isVisible());
  EXPECT_EQ(CountLog("Waiting for connection...."), 3u) << "reports carried out after the stop";
  for (auto& peer : peers) {
    peer->ReadToEnd(2000);
    EXPECT_TRUE(peer->EndOfStream());
  }
}

// The port command's start fails when its second accepting thread cannot be started,
// after a peer has come in through the first: the failure box shows the bind failure,
// the peer's connection is closed with its reports, and the window goes on.
TEST_F(TConnections, AStartWhoseSecondAcceptingThreadFailsClosesWhatItServedAndFailsLikeABind) {
  if (const net::TSocket v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)); !v6.Valid()) {
    GTEST_SKIP() << "no IPv6 here: one accepting thread only";
  }
  std::unique_ptr<TLoopbackClient> peer;
  int starts = 0;
  Form().Listener().Server().StartAcceptingThread = [&](std::function<void()> run) {
    if (++starts == 2) {
      peer = std::make_unique<TLoopbackClient>(Form().Listener().Server().BoundPort());
      // Its connect report is handed to this thread, which is busy here: it must not wait.
      EXPECT_TRUE(
          WaitUntil([&] { return Form().Listener().Server().ConnectionCount() == 1; }, 5000));
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(run));
  };
  Type("port 0");
  ASSERT_EQ(FFailures, std::vector<std::string>{
                           "Could not bind socket. Address and port are already in use."});
  EXPECT_FALSE(Form().Listener().Server().Active());
  EXPECT_EQ(Form().Listener().Server().ConnectionCount(), 0u);
  ASSERT_TRUE(peer);
  peer->ReadToEnd(2000, Pump);
  EXPECT_TRUE(peer->EndOfStream());
  const std::vector<std::string> log = LogFrom("[SERVER] port changing to 0");
  ASSERT_EQ(log.size(), 8u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[1], "[SERVER] Connected !");
  EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.end()), DisconnectReport);
  EXPECT_EQ(BoxText(), "port 0") << "kept after a failure";

  Form().Listener().Server().StartAcceptingThread = [](std::function<void()> run) {
    return std::thread(std::move(run));
  };
  Type("port 0");
  ASSERT_TRUE(Form().Listener().Server().Active());
  EXPECT_TRUE(TLoopbackClient(Form().Listener().Server().BoundPort()).Connected());
}

// While the listener turns peers away for want of threads, panel 2 keeps its notice over
// the texts of the connection it still serves; once service is back the notice goes, and
// the panel shows the connections' texts again.
TEST_F(TConnections, TheRefusingNoticeStaysOverTheConnectionsTextsWhileTheListenerRefuses) {
  net::TIdTCPServer& server = Form().Listener().Server();
  server.SetActive(false);  // the budget's reading is set while it is stopped
  // Room for one connection thread, as a pids cgroup with that room left would give.
  server.ThreadBudget().ReadLimits = [&server] {
    net::TThreadLimits limits;
    limits.CgroupTasks = {400, 299 + static_cast<long long>(server.ConnectionCount())};
    return limits;
  };
  Type("port 0");
  const std::uint16_t port = server.BoundPort();
  const std::string notice = listener::TListener::RefusingText;
  const auto sinceNotice = [&] {
    const auto at = std::find(FPanel2.begin(), FPanel2.end(), notice);
    return std::vector<std::string>(at, FPanel2.end());
  };

  auto served = std::make_unique<TLoopbackClient>(port);
  ASSERT_TRUE(WaitForLogCount("[SERVER] Connected !", 1));
  TLoopbackClient turnedAway(port);
  ASSERT_TRUE(WaitUntil([&] { return Panel(2) == notice; }, 5000, Pump));
  // The served connection's line, and the wait for the next, would each set panel 2.
  served->Send("while refusing\n");
  ASSERT_TRUE(WaitForLogCount("[INCAME:]while refusing", 1));
  EXPECT_EQ(Panel(2), notice);
  EXPECT_EQ(sinceNotice(), std::vector<std::string>{notice});
  turnedAway.ReadToEnd(2000, Pump);
  EXPECT_TRUE(turnedAway.EndOfStream());
  EXPECT_EQ(CountLog("[SERVER] Connected !"), 1u) << "nothing logged for the peer turned away";

  served.reset();  // its thread is free again: service is back
  ASSERT_TRUE(WaitForDisconnects(1));
  EXPECT_TRUE(WaitUntil([&] { return Panel(2).empty(); }, 5000, Pump)) << Panel(2);
  EXPECT_EQ(sinceNotice(), (std::vector<std::string>{notice, ""}));
  TLoopbackClient next(port);
  EXPECT_TRUE(WaitUntil([&] { return Panel(2) == "Incoming data ..."; }, 5000, Pump))
      << "the next connection's text shows again";
}

}  // namespace
}  // namespace vornapax::test
