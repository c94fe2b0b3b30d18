// How a connection's reports reach the window: together, and always before the peer
// sees what follows them in the handler.
#include "form_fixture.h"

namespace vornapax::test {
namespace {

class TCrossings : public TFormFixture {};

// While the UI thread is busy the connection waits at its next write, so the peer gets
// nothing; once the window has served, the answer arrives, and by then every line and
// panel text that comes before it in the handler is in the window. A request in one
// piece costs at most three crossings: before the first read blocks, before the answer,
// and after the disconnect report.
TEST_F(TCrossings, ThePeerNeverGetsAheadOfTheWindow) {
  struct {
    const char* name;
    const char* mode;
    std::string request;
    std::string answer;
    std::string lastLine;
    std::string panel2;
  } cases[] = {
      {"HTTP", "echomode off", "GET / HTTP/1.0\r\nHost: x\r\n\r\n", Reply,
       "[SERVER] responsing HTTP protocol !", "-->0 bytes read."},
      {"echo", "echomode on", "hello\r\n", "hello", "[SERVER] echo - hello", "-->5 bytes read."},
  };
  for (const auto& c : cases) {
    Type(c.mode);
    const std::uint64_t crossings = Form().HandOver().Crossings();
    const std::size_t disconnects = CountLog("Waiting for connection....");
    TLoopbackClient peer(FPort);
    peer.Send(c.request);
    EXPECT_EQ(peer.ReadCount(1, 300), "") << "answered while the window was busy, case: " << c.name;
    EXPECT_FALSE(peer.EndOfStream()) << "closed while the window was busy, case: " << c.name;

    EXPECT_EQ(peer.ReadToEnd(5000, Pump), c.answer) << "case: " << c.name;
    EXPECT_TRUE(peer.EndOfStream()) << "case: " << c.name;
    EXPECT_EQ(Log().back(), c.lastLine) << "case: " << c.name;
    EXPECT_EQ(Panel(1), "CONNECTED") << "case: " << c.name;
    EXPECT_EQ(Panel(2), c.panel2) << "case: " << c.name;

    peer.Close();
    ASSERT_TRUE(WaitForDisconnects(disconnects + 1)) << "case: " << c.name;
    EXPECT_EQ(Panel(1), "DISCONNECTED") << "case: " << c.name;
    EXPECT_LE(Form().HandOver().Crossings() - crossings, 3u) << "case: " << c.name;
  }
}

}  // namespace
}  // namespace vornapax::test
