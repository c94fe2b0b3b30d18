// The command box and the command set, driven through the real widgets.
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "app/credits.h"
#include "form_fixture.h"

namespace vornapax::test {
namespace {

class TCommands : public TFormFixture {
 protected:
  std::vector<std::string> LogAfter(std::size_t before) const {
    const std::vector<std::string> log = Log();
    return {log.begin() + static_cast<std::ptrdiff_t>(before), log.end()};
  }
};

const std::vector<std::string> HelpText = {
    "",
    "_help_",
    "",
    "   commands are - ",
    "      send [URL/IP] [a message without space(0x20)]",
    "            Sends a short message for a test.",
    "            message must be never contains space charactor.",
    "      get  [URL/IP]",
    "            do get method as HTTP with URL.",
    "      post [URL/IP] [posting scription file]",
    "            do post method as HTTP with script-file.",
    "            to see about script, see techinical documentation.",
    "      test [URL/IP]",
    "            test to URL or IP.",
    "      port [port]",
    "            change server port.",
    "      echomode [ON/OFF]",
    "            set server to a echo server (only for socket).",
    "      quit",
    "            Terminates program.",
    "",
    app::CreditLine,
    "",
};

TEST_F(TCommands, EnterAndDoBothRunTheCommandAndClearTheBox) {
  std::size_t before = Log().size();
  Type("help");
  EXPECT_EQ(LogAfter(before), HelpText);
  EXPECT_EQ(BoxText(), "");

  before = Log().size();
  QTest::keyClicks(Form().EditCommand, "help me please");
  QTest::mouseClick(Form().BtnSendCommand, Qt::LeftButton);
  EXPECT_EQ(LogAfter(before), HelpText) << "words after help are ignored";
  EXPECT_EQ(BoxText(), "");
  EXPECT_TRUE(FFailures.empty());
}

TEST_F(TCommands, EachCommandWordGivesItsLinesAndOutcome) {
  struct {
    const char* typed;
    std::vector<std::string> lines;
    bool boxKept;
  } cases[] = {
      {"get", {"[SERVER] error : this version not installed HTTP module."}, false},
      {"post a b", {"[SERVER] error : this version not installed HTTP module."}, false},
      {"HELP", {"[COMMAND] error : unknown command \"HELP\"."}, false},
      {"Help", {"[COMMAND] error : unknown command \"Help\"."}, false},
      {"\"\" x", {"[COMMAND] error : unknown command \"\"."}, false},
      {"port", {"[COMMAND] error : \"port\" command requires port number paramter"}, true},
      {"echomode", {"[COMMAND] error : \"echomode\" command requires ON/OFF paramter"}, true},
      {"send", {"[COMMAND] error : \"send\" command requires URL paramter"}, true},
      {"send 127.0.0.1", {"[COMMAND] error : \"send\" command requires a string for send."}, true},
      {"test", {"[COMMAND] error : \"test\" command requires URL paramter"}, true},
      {"\"help\"", HelpText, false},
  };
  for (const auto& c : cases) {
    const std::size_t before = Log().size();
    Type(c.typed);
    EXPECT_EQ(LogAfter(before), c.lines) << "typed: " << c.typed;
    EXPECT_EQ(BoxText(), c.boxKept ? c.typed : "") << "typed: " << c.typed;
  }
  EXPECT_TRUE(FFailures.empty());
}

TEST_F(TCommands, BlankLineClearsTheBoxAndLogsNothing) {
  const std::size_t before = Log().size();
  Type(" \t  ");
  EXPECT_EQ(Log().size(), before);
  EXPECT_EQ(BoxText(), "");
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
    Form().EditCommand->setText("something else");
    QTest::keyClick(Form().EditCommand, Qt::Key_Up, c.modifiers);
    EXPECT_EQ(BoxText(), "port") << "case: " << c.name;
  }
}

TEST_F(TCommands, EveryPrintableCharacterTypesItselfAndTheLineRunsAndComesBack) {
  Type("help");  // the line that a recall would bring back
  QString printable;
  for (char c = 0x20; c <= 0x7E; ++c) {
    const std::string before = BoxText();
    QTest::keyClick(Form().EditCommand, c);
    EXPECT_EQ(BoxText(), before + c) << "typed: '" << c << "'";
    printable += QChar(c);
  }
  ASSERT_EQ(BoxText(), printable.toStdString());

  // Trimmed of its leading space, the line is one word: an unknown command.
  const std::string line = printable.mid(1).toStdString();
  const std::size_t before = Log().size();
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

TEST_F(TCommands, PortWithANonNumberFailsAndTouchesNothing) {
  const std::size_t before = Log().size();
  Type("port abc");
  ASSERT_EQ(FFailures.size(), 1u);
  EXPECT_EQ(FFailures[0], "'abc' is not a valid integer value.");
  EXPECT_EQ(Log().size(), before);
  EXPECT_EQ(BoxText(), "port abc");
  EXPECT_TRUE(Form().FServer->Active());
  EXPECT_EQ(Form().FServer->BoundPort(), FPort);
}

TEST_F(TCommands, PortInHexadecimalMovesTheListenerForReal) {
  const std::uint16_t target = FreePortBelowTheEphemeralRange();
  ASSERT_NE(target, 0) << "no free port below the ephemeral range";
  char hex[16];
  std::snprintf(hex, sizeof hex, "$%X", target);
  Type(QString("port ") + hex);
  EXPECT_TRUE(FFailures.empty());
  EXPECT_EQ(Log().back(), "[SERVER] port changing to " + std::to_string(target));
  EXPECT_EQ(BoxText(), "");
  EXPECT_EQ(Form().FServer->DefaultPort(), target);
  EXPECT_TRUE(TLoopbackClient(target).Connected());
  EXPECT_FALSE(TLoopbackClient(FPort).Connected()) << "the former port refuses";
}

TEST_F(TCommands, PortThatAnotherSocketHoldsFailsAndALaterFreePortWorks) {
  gui::Application::SetFailureReport([this](const std::string& text) { FFailures.push_back(text); });
  net::TIdTCPServer other;
  other.SetDefaultPort(0);
  other.SetActive(true);
  const std::string taken = std::to_string(other.BoundPort());
  Type(QString::fromStdString("port " + taken));
  ASSERT_EQ(FFailures.size(), 1u);
  EXPECT_EQ(FFailures[0], "Could not bind socket. Address and port are already in use.");
  EXPECT_EQ(Log().back(), "[SERVER] port changing to " + taken);
  EXPECT_EQ(BoxText(), "port " + taken);
  EXPECT_FALSE(Form().FServer->Active());
  EXPECT_EQ(std::to_string(Form().FServer->DefaultPort()), taken);

  Type(QString::fromStdString("port " + std::to_string(FPort)));
  EXPECT_EQ(FFailures.size(), 1u);
  EXPECT_TRUE(Form().FServer->Active());
  EXPECT_TRUE(TLoopbackClient(FPort).Connected());
}

TEST_F(TCommands, PortRestartClosesPeersAndTheirReportsFollowTheChangingLine) {
  std::vector<std::unique_ptr<TLoopbackClient>> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(std::make_unique<TLoopbackClient>(FPort));
  ASSERT_TRUE(WaitForLogCount("[SERVER] Connected !", 4));
  ASSERT_TRUE(WaitUntil([&] { return Form().FServer->ConnectionCount() == 4; }, 5000, Pump));
  const std::string changing = "[SERVER] port changing to " + std::to_string(FPort);
  Type(QString::fromStdString("port " + std::to_string(FPort)));
  EXPECT_TRUE(FFailures.empty());
  const std::vector<std::string> after = LogFrom(changing);
  ASSERT_FALSE(after.empty());
  std::size_t reports = 0;
  for (const std::string& line : after) {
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

TEST_F(TCommands, EchomodeUpperCasesLettersOnly) {
  struct {
    const char* word;
    bool on;
  } cases[] = {{"on", true},  {"On", true},  {"oN", true},  {"ON", true},  {"off", false},
               {"OFF", false}, {"1", false}, {"yes", false}, {"\"\"", false}, {"on", true}};
  for (const auto& c : cases) {
    Type(QString("echomode ") + c.word);
    EXPECT_EQ(Form().FEchoMode.load(), c.on) << "word: " << c.word;
    EXPECT_EQ(Log().back(), c.on ? "[SERVER] echo mode on." : "[SERVER] echo mode off.") << "word: " << c.word;
    EXPECT_EQ(BoxText(), "") << "word: " << c.word;
  }
  Type("echomode");
  EXPECT_TRUE(Form().FEchoMode.load()) << "a parameter error changes nothing";
}

TEST_F(TCommands, QuitEndsTheEventLoopWithExitCodeZero) {
  QTimer::singleShot(0, FForm.get(), [this] { Type("quit extra words"); });
  QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });  // a bound, never the answer
  const int code = QApplication::exec();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(Form().isVisible());
  EXPECT_EQ(BoxText(), "") << "the box is cleared before the program ends";
}

}  // namespace
}  // namespace vornapax::test
