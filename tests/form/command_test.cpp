// The command box in the real window: the keys and the button that run a line, what
// becomes of the box, the failure box, and commands whose effects meet the listener's
// reports. What each command logs and does is tested without a window (tests/console).
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "credits.h"
#include "form_fixture.h"

namespace vornapax::test {
namespace {

class TCommands : public TFormFixture {
 protected:
  // The lines logged since before, which is a Log().size() taken earlier. This holds only while
  // the log grows: had it shrunk below before, the range would start past its end.
  std::vector<std::string> LogAfter(std::size_t before) const {
    const std::vector<std::string> log = Log();
    return {log.begin() + static_cast<std::ptrdiff_t>(before), log.end()};
  }
};

TEST_F(TCommands, EnterAndDoBothRunTheCommandAndClearTheBox) {
  std::size_t before = Log().size();
  Type("help");
  const std::vector<std::string> help = LogAfter(before);
  // Stops the test if the count differs, since the fixed indexes below, up to 21, would otherwise
  // read past the end.
  ASSERT_EQ(help.size(), 23u);
  EXPECT_EQ(help[1], "_help_");
  EXPECT_EQ(help[21], CreditLine);
  EXPECT_EQ(BoxText(), "");

  before = Log().size();
  // Typed key by key without Return, so that the click on the button is what runs the line.
  QTest::keyClicks(Form().EditCommand, "get");
  QTest::mouseClick(Form().BtnSendCommand, Qt::LeftButton);
  EXPECT_EQ(LogAfter(before),
            std::vector<std::string>{"[SERVER] error : this version not installed HTTP module."});
  EXPECT_EQ(BoxText(), "");
  EXPECT_TRUE(FFailures.empty());
}

// The rows cover three outcomes. A line that ran, or named an unknown command, clears the box; a
// parameter error is logged and keeps the line for correction; a failure logs nothing here, shows
// the failure box and keeps the line too.
TEST_F(TCommands, TheBoxIsClearedAfterACommandAndKeptAfterAParameterErrorOrAFailure) {
  struct {
    const char* typed;
    std::vector<std::string> lines;
    bool boxKept;
    std::vector<std::string> failures;
  } cases[] = {
      {"get", {"[SERVER] error : this version not installed HTTP module."}, false, {}},
      {"HELP", {"[COMMAND] error : unknown command \"HELP\"."}, false, {}},
      {"port", {"[COMMAND] error : \"port\" command requires port number paramter"}, true, {}},
      // The failure box adds the full stop.
      {"port abc", {}, true, {"'abc' is not a valid integer value."}},
  };
  for (const auto& c : cases) {
    FFailures.clear();
    const std::size_t before = Log().size();
    // The box still holds "port" when the last row starts, so this relies on Type replacing the
    // text and not adding to it.
    Type(c.typed);
    EXPECT_EQ(LogAfter(before), c.lines) << "typed: " << c.typed;
    EXPECT_EQ(BoxText(), c.boxKept ? c.typed : "") << "typed: " << c.typed;
    EXPECT_EQ(FFailures, c.failures) << "typed: " << c.typed;
  }
  EXPECT_TRUE(Form().Listener().Server().Active()) << "the failed port command touched nothing";
  EXPECT_EQ(Form().Listener().Server().BoundPort(), FPort);
}

TEST_F(TCommands, BlankLineClearsTheBoxAndLogsNothing) {
  const std::size_t before = Log().size();
  Type(" \t  ");
  EXPECT_EQ(Log().size(), before);
  EXPECT_EQ(BoxText(), "");
  // With nothing remembered, Up brings "help", so seeing it here shows that the blank line left no
  // trace.
  QTest::keyClick(Form().EditCommand, Qt::Key_Up);
  EXPECT_EQ(BoxText(), "help") << "a blank line is not remembered";
}

TEST_F(TCommands, UpBringsBackTheLastTrimmedLineWithAnyModifier) {
  QTest::keyClicks(Form().EditCommand, "typed but not run");
  QTest::keyClick(Form().EditCommand, Qt::Key_Up);
  EXPECT_EQ(BoxText(), "help") << "before any command";

  Type("   port   ");  // a parameter error: still remembered, trimmed
  struct {
    const char* name;
    Qt::KeyboardModifiers modifiers;
  } cases[] = {{"plain", Qt::NoModifier}, {"Shift", Qt::ShiftModifier}, {"Alt", Qt::AltModifier}};
  for (const auto& c : cases) {
    // Overwritten before each press, so that a "port" left by the previous one cannot pass for a
    // recall.
    Form().EditCommand->setText("something else");
    QTest::keyClick(Form().EditCommand, Qt::Key_Up, c.modifiers);
    EXPECT_EQ(BoxText(), "port") << "case: " << c.name;
  }
}

TEST_F(TCommands, EveryPrintableCharacterTypesItselfAndTheLineRunsAndComesBack) {
  Type("help");  // the line that a recall would bring back
  QString printable;
  // The loop ends with c at 0x7F, which still fits a signed char; a bound of 0x7F would overflow
  // it.
  for (char c = 0x20; c <= 0x7E; ++c) {
    const std::string before = BoxText();
    QTest::keyClick(Form().EditCommand, c);
    // Compared after each key, because a character mistaken for the recall key would replace the
    // text with "help".
    EXPECT_EQ(BoxText(), before + c) << "typed: '" << c << "'";
    printable += QChar(c);
  }
  ASSERT_EQ(BoxText(), printable.toStdString());

  // Trimmed of its leading space, the line is one word: an unknown command.
  const std::string line = printable.mid(1).toStdString();
  const std::size_t before = Log().size();
  // The line now starts with an exclamation mark, so the quote after it stands inside a bare word
  // and opens nothing. The error therefore repeats all 94 remaining characters unchanged.
  QTest::keyClick(Form().EditCommand, Qt::Key_Return);
  EXPECT_EQ(LogAfter(before),
            std::vector<std::string>{"[COMMAND] error : unknown command \"" + line + "\"."});
  EXPECT_EQ(BoxText(), "");
  QTest::keyClick(Form().EditCommand, Qt::Key_Up);
  EXPECT_EQ(BoxText(), line);

  // The keypad's Enter runs a line as Return does.
  Form().EditCommand->clear();
  QTest::keyClicks(Form().EditCommand, "get");
  QTest::keyClick(Form().EditCommand, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(Log().back(), "[SERVER] error : this version not installed HTTP module.");
  EXPECT_EQ(BoxText(), "");
  EXPECT_TRUE(FFailures.empty());
}

TEST_F(TCommands, PortRestartClosesPeersAndTheirReportsFollowTheChangingLine) {
  std::vector<std::unique_ptr<TLoopbackClient>> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(std::make_unique<TLoopbackClient>(FPort));
  ASSERT_TRUE(WaitForLogCount("[SERVER] Connected !", 4));
  ASSERT_TRUE(
      WaitUntil([&] { return Form().Listener().Server().ConnectionCount() == 4; }, 5000, Pump));
  const std::string changing = "[SERVER] port changing to " + std::to_string(FPort);
  Type(QString::fromStdString("port " + std::to_string(FPort)));
  EXPECT_TRUE(FFailures.empty());
  // Nothing waits between the command and this reading, so the reports must be in the log by the
  // time Type returns.
  const std::vector<std::string> after = LogFrom(changing);
  ASSERT_FALSE(after.empty());
  std::size_t reports = 0;
  for (const std::string& line : after) {
    // A disconnect report holds this line once, so counting it counts the reports.
    if (line == "Waiting for connection....") ++reports;
  }
  EXPECT_EQ(reports, 4u);
  EXPECT_EQ(CountLog("Waiting for connection...."), 4u) << "none before the changing line";
  for (auto& peer : peers) {
    peer->ReadToEnd(2000);
    EXPECT_TRUE(peer->EndOfStream());
  }
  EXPECT_TRUE(TLoopbackClient(FPort).Connected()) << "listening again on the same port";
}

// A probe blocks the UI thread while the program's own listener reports the probe's
// connection: the reports wait and come once the probe is done.
TEST_F(TCommands, ProbesReachTheProgramsOwnListener) {
  // Probes connect to the default port, not to the one the listener is bound to, so the two are
  // made equal here.
  Form().Listener().Server().SetDefaultPort(FPort);
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1"}) {
    // Each send adds one disconnect report and one received line, so one number serves both
    // checks: before the second host both stand at 1 and must reach 2.
    const std::size_t reports = CountLog("Waiting for connection....");
    Type(QString("send ") + host + " hello");
    EXPECT_TRUE(FFailures.empty()) << host;
    ASSERT_TRUE(WaitForDisconnects(reports + 1)) << host;
    EXPECT_EQ(CountLog("[INCAME:]hello"), reports + 1) << host;
  }
  const std::size_t connects = CountLog("[SERVER] Connected !");
  Type("test 127.0.0.1");
  // The probe's own line is still the last, because the listener's reports wait until events are
  // pumped below.
  EXPECT_EQ(Log().back(), "[SERVER] connecting OK.");
  // Three sends and this test make four connections.
  ASSERT_TRUE(WaitForDisconnects(4));
  EXPECT_EQ(CountLog("[SERVER] Connected !"), connects + 1);
}

TEST_F(TCommands, QuitEndsTheEventLoopWithExitCodeZero) {
  // Posted to the event loop, so that the command runs inside exec and has a loop to end.
  QTimer::singleShot(0, FForm.get(), [this] { Type("quit extra words"); });
  QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });  // a bound, never the answer
  const int code = QApplication::exec();
  // An exit by the time limit would give 99, which keeps it apart from a real quit.
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(Form().isVisible());
  EXPECT_EQ(BoxText(), "") << "the box is cleared before the program ends";
}

}  // namespace
}  // namespace vornapax::test
