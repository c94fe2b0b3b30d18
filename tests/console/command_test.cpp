// The command cycle and the command set with no window: what each line logs, what it
// does to the listener, and what becomes of the command box.
#include <stdexcept>

#include "console_fixture.h"
#include "credits.h"
#include "platform/net/socket_error.h"

namespace vornapax::test {
namespace {

using console::TBox;

// The fixture is built anew for each test, so the log, the listener, the quit count and the
// remembered command start fresh. Within one test they carry over from line to line, and several
// tests below rely on that.
class TCommands : public TConsoleFixture {};

// Compared line by line with the log, so the spelling, the indents and the empty entries are all
// part of what is expected: a corrected word in the console's text must be corrected here too.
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
    CreditLine,
    "",
};

// Command words are matched with their case and after quotes are removed: "help" in quotes works,
// HELP does not. A quoted empty word is an unknown command, while a blank line logs nothing. The
// box keeps its text when a parameter is missing, so that the line can be completed, and is
// cleared in the other rows, unknown words included.
TEST_F(TCommands, EachCommandWordGivesItsLinesAndWhatBecomesOfTheBox) {
  struct {
    const char* typed;
    std::vector<std::string> lines;
    TBox box;
  } cases[] = {
      {"help", HelpText, TBox::Clear},
      {"help me please", HelpText, TBox::Clear},
      {"\"help\"", HelpText, TBox::Clear},
      {"get", {"[SERVER] error : this version not installed HTTP module."}, TBox::Clear},
      {"post a b", {"[SERVER] error : this version not installed HTTP module."}, TBox::Clear},
      {"HELP", {"[COMMAND] error : unknown command \"HELP\"."}, TBox::Clear},
      {"Help", {"[COMMAND] error : unknown command \"Help\"."}, TBox::Clear},
      {"\"\" x", {"[COMMAND] error : unknown command \"\"."}, TBox::Clear},
      {"port", {"[COMMAND] error : \"port\" command requires port number paramter"}, TBox::Keep},
      {"echomode", {"[COMMAND] error : \"echomode\" command requires ON/OFF paramter"}, TBox::Keep},
      {"send", {"[COMMAND] error : \"send\" command requires URL paramter"}, TBox::Keep},
      {"send 127.0.0.1",
       {"[COMMAND] error : \"send\" command requires a string for send."},
       TBox::Keep},
      {"test", {"[COMMAND] error : \"test\" command requires URL paramter"}, TBox::Keep},
      {" \t  ", {}, TBox::Clear},
      {"", {}, TBox::Clear},
  };
  for (const auto& c : cases) {
    TBox box{};
    EXPECT_EQ(LinesOf(c.typed, &box), c.lines) << "typed: " << c.typed;
    EXPECT_EQ(box, c.box) << "typed: " << c.typed;
  }
  // Checked once after all rows, since neither a quit request nor a stopped listener would be
  // undone by a later row.
  EXPECT_EQ(FQuits, 0);
  EXPECT_TRUE(FControls.Server.Active());
}

// The rows depend on their order: the blank line expects "get" because the row before left it
// there.
TEST_F(TCommands, TheLastCommandIsTheLastNonBlankLineTrimmedWhateverItsOutcome) {
  EXPECT_EQ(FConsole.LastCommand(), "help") << "before any command";
  struct {
    const char* typed;
    const char* last;
  } cases[] = {
      {"  get  ", "get"},                              // completed
      {" \t ", "get"},                                 // blank: not remembered
      {"\tport ", "port"},                             // parameter error
      {"HELP", "HELP"},                                // unknown
      {" echomode  \"a  b\" ", "echomode  \"a  b\""},  // inner blanks kept
  };
  for (const auto& c : cases) {
    EXPECT_NO_THROW(Run(c.typed)) << "typed: " << c.typed;
    EXPECT_EQ(FConsole.LastCommand(), c.last) << "typed: " << c.typed;
  }
  // The address in the send line names no port, so the default port is pointed at one that
  // refuses. The failure leaves the cycle as an exception, and the trimmed line must be remembered
  // all the same.
  const TRefusingPort refusing;
  FControls.SetDefaultPort(refusing.Port());
  EXPECT_THROW(Run(" send 127.0.0.1 hi "), net::EIdSocketError);
  EXPECT_EQ(FConsole.LastCommand(), "send 127.0.0.1 hi") << "a failure is remembered too";
}

// The number is converted before anything is logged or stopped, so a bad one leaves an empty log
// and the listener on its port.
TEST_F(TCommands, PortWithANonNumberFailsAndTouchesNothing) {
  const std::uint16_t port = BoundPort();
  try {
    Run("port abc");
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& failure) {
    EXPECT_STREQ(failure.what(), "'abc' is not a valid integer value");
  }
  EXPECT_TRUE(FLog.Lines.empty());
  EXPECT_TRUE(FControls.Server.Active());
  EXPECT_EQ(FControls.Server.BoundPort(), port);
}

TEST_F(TCommands, PortInHexadecimalMovesTheListenerForReal) {
  const std::uint16_t former = BoundPort();
  const std::uint16_t target = FreePortBelowTheEphemeralRange();
  ASSERT_NE(target, 0) << "no free port below the ephemeral range";
  char hex[16];
  // A leading $ marks hexadecimal: 8080 is typed as $1F90, and the log line is expected to show
  // 8080 in decimal.
  std::snprintf(hex, sizeof hex, "$%X", target);
  EXPECT_EQ(LinesOf(std::string("port ") + hex),
            std::vector<std::string>{"[SERVER] port changing to " + std::to_string(target)});
  EXPECT_EQ(FControls.DefaultPort(), target);
  EXPECT_TRUE(TLoopbackClient(target).Connected());
  EXPECT_FALSE(TLoopbackClient(former).Connected()) << "the former port refuses";
}

// The other listener lives until the test ends, so its port stays taken throughout.
TEST_F(TCommands, PortThatAnotherSocketHoldsFailsAndALaterFreePortWorks) {
  net::TIdTCPServer other;
  other.SetDefaultPort(0);
  other.SetActive(true);
  const std::string taken = std::to_string(other.BoundPort());
  try {
    Run("port " + taken);
    ADD_FAILURE() << "no failure";
  } catch (const net::EIdCouldNotBindSocket& failure) {
    EXPECT_STREQ(failure.what(), "Could not bind socket. Address and port are already in use.");
  }
  // Read from the log itself, because LinesOf returns nothing when the cycle throws. The line is
  // there since it is logged before the bind is tried.
  EXPECT_EQ(FLog.Lines, std::vector<std::string>{"[SERVER] port changing to " + taken});
  // There is no return to the former port: after a failed bind the listener stays stopped until a
  // later port command starts it, as the next step does.
  EXPECT_FALSE(FControls.Server.Active());
  EXPECT_EQ(std::to_string(FControls.DefaultPort()), taken) << "the port is set before the start";

  const std::uint16_t free = FreePortBelowTheEphemeralRange();
  ASSERT_NE(free, 0) << "no free port below the ephemeral range";
  EXPECT_EQ(Run("port " + std::to_string(free)), TBox::Clear);
  EXPECT_TRUE(FControls.Server.Active());
  EXPECT_TRUE(TLoopbackClient(free).Connected());
}

// ON in any mix of cases turns echo on, and the other words tried turn it off without an error,
// even a quoted empty one, which counts as a given parameter. The last row turns echo on again, so
// that the check after the loop can tell an unchanged mode from one reset to off.
TEST_F(TCommands, EchomodeUpperCasesLettersOnly) {
  struct {
    const char* word;
    bool on;
  } cases[] = {{"on", true},   {"On", true}, {"oN", true},   {"ON", true},    {"off", false},
               {"OFF", false}, {"1", false}, {"yes", false}, {"\"\"", false}, {"on", true}};
  for (const auto& c : cases) {
    const std::vector<std::string> lines = LinesOf(std::string("echomode ") + c.word);
    EXPECT_EQ(FControls.EchoMode, c.on) << "word: " << c.word;
    EXPECT_EQ(lines,
              std::vector<std::string>{c.on ? "[SERVER] echo mode on." : "[SERVER] echo mode off."})
        << "word: " << c.word;
  }
  EXPECT_EQ(Run("echomode"), TBox::Keep);
  EXPECT_TRUE(FControls.EchoMode) << "a parameter error changes nothing";
}

// Quitting is a callback that the fixture counts, so the console still takes lines afterwards.
// Words after quit are ignored, and QUIT in capitals leaves the count at 1.
TEST_F(TCommands, QuitAsksForTheEndOnceAndClearsTheBox) {
  EXPECT_EQ(LinesOf("quit extra words"), std::vector<std::string>{});
  EXPECT_EQ(FQuits, 1);
  EXPECT_EQ(Run("QUIT"), TBox::Clear);
  EXPECT_EQ(FQuits, 1) << "an unknown word";
}

}  // namespace
}  // namespace vornapax::test
