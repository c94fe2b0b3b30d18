// Incoming lines: what is logged, what the peer gets back, exact on the wire.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "form_fixture.h"

namespace vornapax::test {
namespace {

class TLines : public TFormFixture {
 protected:
  // Sends bytes, then reads to the end of the stream while the window keeps serving.
  std::string Exchange(TLoopbackClient& peer, const std::string& bytes) {
    peer.Send(bytes);
    return peer.ReadToEnd(5000, Pump);
  }
};

TEST_F(TLines, RequestHeaderGetsTheFixedReplyThenACleanEnd) {
  struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"CR LF", "GET / HTTP/1.0\r\nHost: x\r\n\r\n"},
      {"LF only", "GET / HTTP/1.0\nHost: x\n\n"},
  };
  for (const auto& c : cases) {
    const std::size_t before = Log().size();
    TLoopbackClient peer(FPort);
    const std::string answer = Exchange(peer, c.request);
    EXPECT_EQ(answer, Reply) << "case: " << c.name;
    EXPECT_EQ(answer.size(), 104u) << "case: " << c.name;
    EXPECT_TRUE(peer.EndOfStream() && !peer.WasReset()) << "case: " << c.name;
    peer.Close();  // as a client does once it has the end of the stream
    ASSERT_TRUE(WaitUntil([&] { return Log().size() >= before + 12; }, 5000, Pump));
    const std::vector<std::string> all = Log();
    const std::vector<std::string> log(all.begin() + static_cast<std::ptrdiff_t>(before + 3),
                                       all.end());
    const std::vector<std::string> expected = {"[INCAME:]GET / HTTP/1.0",
                                               "[INCAME:]Host: x",
                                               "[INCAME:]",
                                               "[SERVER] looks like end of HTTP header -",
                                               "[SERVER] responsing HTTP protocol !",
                                               "[SERVER] Disconnected.",
                                               "",
                                               "Waiting for connection....",
                                               ""};
    EXPECT_EQ(log, expected) << "case: " << c.name;
  }
}

// Panel 2 shows what the connection does: "Incoming data ..." while it waits for a line,
// and the length of the line it answers until it ends. Of the texts a panel gets between
// two paints only the last is set (FPanel2 holds those, in order).
TEST_F(TLines, PanelTwoShowsTheWaitAndTheLengthOfTheLineAnswered) {
  struct {
    const char* name;
    const char* mode;
    std::string lines;   ///< sent first: the connection then waits for more
    std::string logged;  ///< ... once it has logged this line last
    std::string answer;  ///< the line answered, sent once the wait shows
    std::string length;
  } const cases[] = {
      {"HTTP", "echomode off", "\r\r\nhello\n", "[INCAME:]hello", "\r\n", "-->0 bytes read."},
      {"echo", "echomode on", "\n", "[INCAME:]", "hello!\r\n", "-->6 bytes read."},
  };
  for (const auto& c : cases) {
    Type(c.mode);
    const std::size_t disconnects = CountLog("[SERVER] Disconnected.");
    TLoopbackClient peer(FPort);
    peer.Send(c.lines);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return CountLog("[SERVER] Connected !") == disconnects + 1 &&
                 Panel(2) == "Incoming data ..." && Log().back() == c.logged;
        },
        5000, Pump))
        << "case: " << c.name;
    FPanel2.clear();
    peer.Send(c.answer);
    EXPECT_FALSE(peer.ReadToEnd(5000, Pump).empty()) << "case: " << c.name;
    peer.Close();
    ASSERT_TRUE(WaitForDisconnects(disconnects + 1)) << "case: " << c.name;
    ASSERT_TRUE(WaitUntil([&] { return Panel(2).empty(); }, 5000, Pump)) << "case: " << c.name;
    EXPECT_EQ(FPanel2, (std::vector<std::string>{c.length, ""})) << "case: " << c.name;
  }
}

TEST_F(TLines, WhatFollowsTheHeaderIsDiscardedAndTheReplyStillArrivesWhole) {
  struct {
    const char* name;
    std::string first;
    std::string later;  // sent after the reply has begun to arrive
  } cases[] = {
      {"body in the same write", "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello", ""},
      {"second request", "GET / HTTP/1.0\r\n\r\nGET /again HTTP/1.0\r\n\r\n", ""},
      {"body in a later write", "POST / HTTP/1.0\r\nContent-Length: 200000\r\n\r\n",
       std::string(200000, 'b')},
  };
  for (const auto& c : cases) {
    TLoopbackClient peer(FPort);
    peer.Send(c.first);
    std::string answer = peer.ReadCount(1, 5000, Pump);
    peer.Send(c.later);
    answer += peer.ReadToEnd(5000, Pump);
    EXPECT_EQ(answer, Reply) << "case: " << c.name;
    EXPECT_FALSE(peer.WasReset()) << "case: " << c.name;
  }
  ASSERT_TRUE(WaitForDisconnects(3));
  EXPECT_EQ(CountLog("[INCAME:]hello"), 0u);
  EXPECT_EQ(CountLog("[INCAME:]GET /again HTTP/1.0"), 0u);
}

TEST_F(TLines, PeerThatClosesWithoutTheEmptyLineGetsNoReply) {
  TLoopbackClient peer(FPort);
  peer.Send("GET / HTTP/1.0\r\npartial line without its end");
  peer.ShutdownSend();
  EXPECT_EQ(peer.ReadToEnd(5000, Pump), "");
  ASSERT_TRUE(WaitForDisconnects(1));
  EXPECT_EQ(CountLog("[INCAME:]GET / HTTP/1.0"), 1u);
  EXPECT_EQ(CountLog("[SERVER] responsing HTTP protocol !"), 0u);
  for (const std::string& line : Log()) EXPECT_EQ(line.find("partial"), std::string::npos);
}

TEST_F(TLines, EchoModeSendsTheFirstNonEmptyLineBackAndCloses) {
  Type("echomode on");
  TLoopbackClient peer(FPort);
  peer.Send("\r\n");  // an empty line keeps the connection open in echo mode
  ASSERT_TRUE(WaitForLogCount("[INCAME:]", 1));
  EXPECT_FALSE(peer.PeerGone());
  EXPECT_EQ(Exchange(peer, "hello\r\nand more\r\nlines\r\n"), "hello");
  EXPECT_TRUE(peer.EndOfStream() && !peer.WasReset());
  ASSERT_TRUE(WaitForDisconnects(1));
  EXPECT_EQ(CountLog("[SERVER] echo - hello"), 1u);
  EXPECT_EQ(CountLog("[INCAME:]and more"), 0u) << "lines that came with the echoed one";
  EXPECT_EQ(Panel(2), "");
}

TEST_F(TLines, EchoSwitchedOnWhileConnectedAppliesToTheNextLine) {
  TLoopbackClient peer(FPort);
  peer.Send("first\n");
  // The mode is read after the line is logged: wait for the next read to begin.
  ASSERT_TRUE(
      WaitUntil([&] { return CountLog("[INCAME:]first") == 1 && Panel(2) == "Incoming data ..."; },
                5000, Pump));
  Type("echomode on");
  EXPECT_EQ(Exchange(peer, "second\n"), "second");
}

TEST_F(TLines, LinesAtAndOverTheLimit) {
  const std::string longest(16384, 'x');
  {
    TLoopbackClient peer(FPort);
    peer.Send(longest + "\n");
    ASSERT_TRUE(WaitForLogCount("[INCAME:]" + longest, 1));
    ASSERT_TRUE(WaitUntil([&] { return Panel(2) == "Incoming data ..."; }, 5000, Pump));
  }
  ASSERT_TRUE(WaitForDisconnects(1));
  const std::size_t before = Log().size();
  TLoopbackClient peer(FPort);
  peer.Send(longest + "\r\n");
  peer.ReadToEnd(5000, Pump);
  EXPECT_TRUE(peer.EndOfStream());
  ASSERT_TRUE(WaitForDisconnects(2));
  EXPECT_EQ(Log().size(), before + 7) << "no log line for the line over the limit";
}

// A line that shows far longer than it is (each of its 8,200 bytes as an eight-character
// stand-in, more than the whole log holds) is cut, with a mark saying how much of it is
// not shown, and pushes nothing else out: the peer's own connection reports stay, on
// screen, in a copy and in a saved file.
TEST_F(TLines, ALineThatShowsLongerThanTheLogIsCutAndTheReportsStay) {
  TLoopbackClient peer(FPort);
  peer.Send(std::string(8200, '\x85') + "\n");
  std::string cut = "[INCAME:]";
  for (int i = 0; i < 2054; ++i) cut += "<U+0085>";
  cut += "<49168 more characters not shown>";
  ASSERT_TRUE(WaitForLogCount(cut, 1));
  // (The line is compared as a whole, but not printed: it is 16 K characters long.)
  const std::vector<std::string> log = LogFrom("[SERVER] Connected !");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[1].starts_with("- ip = 127.0.0.1:")) << log[1];
  EXPECT_EQ(log[2], "");
  EXPECT_TRUE(log[3] == cut);
  const std::string written = "[SERVER] Connected !\n" + log[1] + "\n\n" + cut + "\n";

  Form().Logger->SelectAll();
  Form().Logger->Copy();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().toStdString().ends_with(written));

  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("log.txt"));
  Form().Logger->OnChooseSaveFile = [&](QWidget*) { return path; };
  Form().Logger->SaveAs();
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(saved.readAll().toStdString().ends_with(written));
  EXPECT_TRUE(FFailures.empty());
}

// Echoed, so that the panel keeps the line's length (its bytes) until the end.
TEST_F(TLines, ControlBytesAndNulShowVisiblyOnOneLine) {
  Type("echomode on");
  TLoopbackClient peer(FPort);
  const std::string line("a\0b\rc\x01\xff\xc3\xa9", 9);
  EXPECT_EQ(Exchange(peer, line + "\n"), line);
  peer.Close();
  ASSERT_TRUE(WaitForLogCount("[INCAME:]a\u2400b\u240Dc\u2401\u00FF\u00E9", 1));
  ASSERT_TRUE(WaitForDisconnects(1));
  ASSERT_GE(FPanel2.size(), 2u);
  EXPECT_EQ(FPanel2[FPanel2.size() - 2], "-->9 bytes read.");
}

// A peer must not be able to forge log lines or reorder what the log shows: each line it
// sends is one log line, on screen and in a copy, with every character that breaks,
// hides or reorders text shown by its stand-in.
TEST_F(TLines, CharactersThatBreakOrReorderTextCannotForgeLogLines) {
  const struct {
    const char* name;
    std::string line;
    std::string shown;
  } cases[] = {
      {"right-to-left override",
       "GET /\xE2\x80\xAE"
       "exe.txt\xE2\x80\xAC HTTP/1.0",
       "GET /<U+202E>exe.txt<U+202C> HTTP/1.0"},
      {"paragraph separators",
       "X: a\xE2\x80\xA9[SERVER] Disconnected.\xE2\x80\xA9Waiting for connection....",
       "X: a<U+2029>[SERVER] Disconnected.<U+2029>Waiting for connection...."},
      {"next line, as a byte and as a sequence",
       "a\x85"
       "b\xC2\x85"
       "c\xE2\x80\xA8"
       "d",
       "a<U+0085>b<U+0085>c<U+2028>d"},
      {"zero-width and isolates", "ad\xE2\x80\x8Bmin\xE2\x81\xA7\xEF\xBB\xBF",
       "ad<U+200B>min<U+2067><U+FEFF>"},
      {"bytes hidden in variation selectors",
       "GET /index.html\xEF\xB8\x8F\xF3\xA0\x84\x80\xF3\xA0\x87\xAF HTTP/1.0",
       "GET /index.html<U+FE0F><U+E0100><U+E01EF> HTTP/1.0"},
      {"a mark sent first, which would draw on the program's \"]\"",
       "\xCC\x81"
       "abc",
       "<U+0301>abc"},
  };
  TLoopbackClient peer(FPort);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    peer.Send(c.line + "\r\n");
    expected.push_back("[INCAME:]" + c.shown);
  }
  ASSERT_TRUE(WaitForLogCount(expected.back(), 1));
  const std::vector<std::string> log = LogFrom(expected.front());
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(),
                                     log.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);

  // Every character that any program takes for a line end splits the copy.
  Form().Logger->SelectAll();
  Form().Logger->Copy();
  const QStringList copied = QGuiApplication::clipboard()->text().split(
      QRegularExpression(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]")));
  const qsizetype first = copied.indexOf(QString::fromStdString(expected.front()));
  ASSERT_GE(first, 0);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(copied.value(first + static_cast<qsizetype>(i)).toStdString(), expected[i]);
  }
  EXPECT_EQ(CountLog("[SERVER] Disconnected."), 0u) << "the peer is still connected";
  EXPECT_EQ(copied.count(QStringLiteral("[SERVER] Disconnected.")), 0);
}

// A program started by a test, its standard output in a pipe that the test reads while
// the window serves. It is always reaped: killed first if it is still running.
class TChildProcess {
 public:
  explicit TChildProcess(std::vector<std::string> arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      FSpawnError = errno;
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    FSpawnError = ::posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FOut = out[0];
    if (FSpawnError != 0) FPid = -1;
  }
  ~TChildProcess() {
    if (FPid > 0 && !FEnded) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &FStatus, 0);
    }
    if (FOut >= 0) ::close(FOut);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  /// 0, or errno of the failed start (ENOENT: no such program).
  int SpawnError() const { return FSpawnError; }

  /// Its standard output until it closes it, running pump meanwhile; false if that took
  /// longer than timeoutMs.
  bool ReadOutput(std::string& output, int timeoutMs, const TPump& pump) {
    return WaitUntil(
        [&] {
          if (!PollFor(FOut, POLLIN, 0)) return false;
          char buffer[4096];
          const ssize_t n = ::read(FOut, buffer, sizeof buffer);
          if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
          return n == 0 || (n < 0 && errno != EINTR);
        },
        timeoutMs, pump);
  }
  /// Waits up to timeoutMs for its end; true if it ended with exit status 0.
  bool ExitsWithZero(int timeoutMs) {
    if (FPid <= 0) return false;
    if (!FEnded) {
      FEnded = WaitUntil([&] { return ::waitpid(FPid, &FStatus, WNOHANG) == FPid; }, timeoutMs);
    }
    return FEnded && WIFEXITED(FStatus) && WEXITSTATUS(FStatus) == 0;
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  int FSpawnError = 0;
  int FStatus = 0;
  bool FEnded = false;
};

// A client that nobody here wrote: Python's socket module reads the raw reply.
TEST_F(TLines, PythonClientGetsTheReplyBytesAndACleanEnd) {
  const char* const script = R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(b"GET / HTTP/1.0\r\nHost: localhost\r\n\r\n")
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
sys.stdout.buffer.write(data)
)";
  TChildProcess python({"python3", "-c", script, std::to_string(FPort)});
  if (python.SpawnError() == ENOENT) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(python.SpawnError(), 0);
  std::string received;
  ASSERT_TRUE(python.ReadOutput(received, 10000, Pump));
  EXPECT_TRUE(python.ExitsWithZero(5000));
  EXPECT_EQ(received, Reply);
  EXPECT_EQ(CountLog("[INCAME:]Host: localhost"), 1u);
}

}  // namespace
}  // namespace vornapax::test
