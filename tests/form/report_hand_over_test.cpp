// How a connection's reports reach the window when its peer never makes it wait.
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "form_fixture.h"
#include "platform/gui/hand_over.h"

namespace vornapax::test {
namespace {

using gui::THandOver;

const std::string Reply =
    "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nHost: localhost\r\n"
    "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n";

class TReportHandOver : public TFormFixture {
 protected:
  std::string LastLine() const {
    const int count = FForm->Logger->LineCount();
    return count > 0 ? FForm->Logger->Line(count - 1).toStdString() : std::string();
  }
};

// A peer that sends its whole stream in one go: the connection always finds the next
// line already there and never has to wait for its peer. Its reports reach the log all
// the same while the stream is read, not only when its end is answered, and the
// connection never holds more of them than a batch's bound.
TEST_F(TReportHandOver, AStreamingPeerIsShownWhileItStreamsAndHoldsNoMoreThanABatch) {
  struct {
    const char* name;
    const char* mode;
    std::string line;
    int lines;
    std::string end;  ///< sent right after the lines, in the same send
    std::string answer;
    std::size_t largestCall;  ///< bytes: a batch ends with the call that reaches the bound
  } const cases[] = {
      {"short lines", "echomode off", "x\n", 200'000, "\n", Reply, 1024},
      {"long lines", "echomode off", std::string(16000, 'y') + "\n", 400, "\n", Reply, 40 * 1024},
      {"bare LFs in echo mode", "echomode on", "\n", 200'000, "end\n", "end", 1024},
  };
  for (const auto& c : cases) {
    Type(c.mode);
    std::string stream;
    for (int i = 0; i < c.lines; ++i) stream += c.line;
    stream += c.end;
    THandOver::ResetPeakHeld();

    TLoopbackClient peer(FPort);
    ASSERT_TRUE(peer.Connected());
    // The send blocks while the window holds the connection back; this thread pumps.
    std::thread sender([&] { peer.Send(stream); });
    bool shownWhileStreaming = false;
    const std::string answer = peer.ReadToEnd(60000, [&] {
      Pump();
      if (LastLine().starts_with("[INCAME:]")) shownWhileStreaming = true;
    });
    if (!peer.EndOfStream()) ::shutdown(peer.Fd(), SHUT_RDWR);  // a failure: end the send
    sender.join();

    EXPECT_EQ(answer, c.answer) << "case: " << c.name;
    EXPECT_TRUE(shownWhileStreaming) << "the log showed nothing of the stream before its end, case: "
                                     << c.name;
    const THandOver::THeld peak = THandOver::PeakHeld();
    EXPECT_LE(peak.Calls, THandOver::BatchCalls) << "case: " << c.name;
    EXPECT_LE(peak.Bytes, THandOver::BatchBytes + c.largestCall) << "case: " << c.name;
    peer.Close();
    // Counted by the panel: long lines roll the earlier reports out of the log.
    ASSERT_TRUE(WaitUntil([&] { return Form().FServer->ConnectionCount() == 0; }, 5000, Pump))
        << "case: " << c.name;
    EXPECT_EQ(Panel(1), "DISCONNECTED") << "case: " << c.name;
  }
  EXPECT_TRUE(FFailures.empty());
}

}  // namespace
}  // namespace vornapax::test
