// Connection reports in the real window, from real peers on loopback.
#include "form_fixture.h"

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
  const std::vector<std::string> report(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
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
    EXPECT_TRUE(WaitUntil([&] {
      for (const std::string& line : Log()) {
        if (line.rfind("- ip = [::1]:", 0) == 0) return true;
      }
      return false;
    }, 5000, Pump));
  }
  first.Close();
  ASSERT_TRUE(WaitForDisconnects(1));
  EXPECT_TRUE(WaitUntil([&] { return Form().FServer->ConnectionCount() == (v6 ? 1u : 0u); }, 5000, Pump));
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

}  // namespace
}  // namespace vornapax::test
