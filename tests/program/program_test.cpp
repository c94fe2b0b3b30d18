// The real program: its first port, 80, and its command line. These tests own port 80
// while they run.
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/mform.h"
#include "log/log_view.h"
#include "platform/gui/application.h"
#include "platform/net/socket_error.h"
#include "support/loopback.h"
#include "support/privilege.h"

namespace vornapax::test {
namespace {

constexpr std::uint16_t ProgramPort = 80;

bool PortFree(std::uint16_t port) { return !TLoopbackClient(port).Connected(); }

TEST(Program, FirstActivationBindsPort80OrSaysWhyNot) {
  // Which way the bind must go: a process with the privilege binds a free port 80; one
  // without is refused whether the port is free or not.
  const bool mayBind = MayBind(ProgramPort);
  const bool free = PortFree(ProgramPort);
  std::vector<std::string> failures;
  gui::Application::SetFailureReport([&](const std::string& text) { failures.push_back(text); });
  {
    app::TMForm form;
    EXPECT_EQ(form.Listener().Server().DefaultPort(), 0);
    gui::Application::Guard([&] { form.FormActivate(); });
    EXPECT_EQ(form.Listener().Server().DefaultPort(), ProgramPort);
    ASSERT_GE(form.Logger->LineCount(), 6);
    EXPECT_EQ(form.Logger->Line(4), "set port = 80");
    if (mayBind && free) {
      EXPECT_EQ(failures, std::vector<std::string>{});
      EXPECT_TRUE(form.Listener().Server().Active());
      EXPECT_EQ(form.Listener().Server().BoundPort(), ProgramPort);
      EXPECT_EQ(form.Logger->Line(6), "Server activated.");
    } else {
      const int reason = mayBind ? EADDRINUSE : EACCES;
      EXPECT_EQ(failures, std::vector<std::string>{net::CouldNotBindMessage(reason)})
          << (mayBind ? "port 80 is in use" : "this user may not bind port 80");
      EXPECT_FALSE(form.Listener().Server().Active());
      EXPECT_EQ(form.Logger->LineCount(), 6);
    }
  }
  gui::Application::SetFailureReport({});
}

// The built program in a child process, its standard output and standard error in pipes.
// The child runs on the offscreen platform unless env says otherwise (a null value
// removes a variable).
class TProgramRun {
 public:
  using TEnv = std::vector<std::pair<const char*, const char*>>;

  explicit TProgramRun(const std::vector<std::string>& arguments, const TEnv& env = {}) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      for (const auto& [name, value] : env) {
        if (value) {
          ::setenv(name, value, 1);
        } else {
          ::unsetenv(name);
        }
      }
      std::vector<char*> argv{const_cast<char*>(VORNAPAX_BINARY)};
      for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(VORNAPAX_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    FOut = out[0];
    FErr = err[0];
  }
  ~TProgramRun() {
    if (Running()) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &FStatus, 0);
    }
    if (FOut >= 0) ::close(FOut);
    if (FErr >= 0) ::close(FErr);
  }
  TProgramRun(const TProgramRun&) = delete;
  TProgramRun& operator=(const TProgramRun&) = delete;

  bool Started() const { return FPid > 0; }
  bool Running() const { return FPid > 0 && !FEnded; }
  /// Waits up to timeoutMs for the program to end; true once it has.
  bool WaitForEnd(int timeoutMs) {
    if (FPid <= 0) return false;
    if (!FEnded) {
      FEnded = WaitUntil([&] { return ::waitpid(FPid, &FStatus, WNOHANG) == FPid; }, timeoutMs);
    }
    return FEnded;
  }
  void Signal(int signal) const { ::kill(FPid, signal); }
  /// Whether it ended with exit status 0 (after WaitForEnd).
  bool ExitedWithZero() const { return ExitStatus() == 0; }
  /// Its exit status once it has ended by itself; -1 while it runs or after a signal.
  int ExitStatus() const { return FEnded && WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1; }
  /// What it wrote to its standard output and standard error (after it has ended).
  std::string Output() const { return ReadAll(FOut); }
  std::string Errors() const { return ReadAll(FErr); }

 private:
  static std::string ReadAll(int descriptor) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  int FStatus = 0;
  bool FEnded = false;
};

TEST(Program, CommandLineIsAnsweredWithoutAWindow) {
  // Without a display the xcb platform cannot start, so a program that made its window
  // would end with a failure: the first row shows that it does.
  const TProgramRun::TEnv noDisplay = {
      {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}};
  const std::string help = "Usage: vornapax [-h | --help | --version] [Qt options]\n";
  const std::string version = "vornapax " VORNAPAX_VERSION "\n";
  const auto refused = [](const std::string& what, const std::string& argument) {
    return "vornapax: " + what + " '" + argument +
           "'\nTry 'vornapax --help' for more information.\n";
  };
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;         // -1: it did not end by itself with a status (it aborted)
    std::string firstLine;  // of standard output; empty: nothing
    std::string errors;     // all of standard error, unless the program aborted
  } cases[] = {
      {"no arguments: the window, which needs a display", {}, -1, "", ""},
      {"--help", {"--help"}, 0, help, ""},
      {"-h", {"-h"}, 0, help, ""},
      {"--version", {"--version"}, 0, version, ""},
      {"the first of the two", {"--version", "--help"}, 0, version, ""},
      {"an unknown option with its value",
       {"--port", "8080"},
       2,
       "",
       refused("unrecognized option", "--port")},
      {"an unknown short option", {"-x"}, 2, "", refused("unrecognized option", "-x")},
      {"an unknown option before --help",
       {"--frobnicate", "--help"},
       2,
       "",
       refused("unrecognized option", "--frobnicate")},
      {"an argument that is no option", {"port"}, 2, "", refused("extra operand", "port")},
      {"Qt's options with their values pass",
       {"-platform", "offscreen", "-style=fusion", "--display", ":0", "-reverse", "-h"},
       0,
       help,
       ""},
      {"a Qt option's value is not read as an option",
       {"-style", "--version", "-x"},
       2,
       "",
       refused("unrecognized option", "-x")},
  };
  for (const auto& c : cases) {
    TProgramRun run(c.arguments, noDisplay);
    ASSERT_TRUE(run.Started()) << "case: " << c.name;
    ASSERT_TRUE(run.WaitForEnd(20000)) << "case: " << c.name;
    EXPECT_EQ(run.ExitStatus(), c.exitStatus) << "case: " << c.name;
    if (c.exitStatus < 0) continue;
    const std::string output = run.Output();
    EXPECT_EQ(output.substr(0, output.find('\n') + 1), c.firstLine) << "case: " << c.name;
    EXPECT_EQ(run.Errors(), c.errors) << "case: " << c.name;
    if (c.firstLine == help) {
      EXPECT_NE(output.find("\n  -h, --help "), std::string::npos) << "case: " << c.name;
      EXPECT_NE(output.find("\n  --version "), std::string::npos) << "case: " << c.name;
    }
  }
}

TEST(Program, StartsTheWindowOnPort80WithQtsOptionsAndEndsOnSigterm) {
  if (!PortFree(ProgramPort)) GTEST_SKIP() << "port 80 is in use on this machine";
  if (!MayBind(ProgramPort)) GTEST_SKIP() << "this user may not bind port 80";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    TProgramRun::TEnv env;
  } cases[] = {
      {"no arguments", {}, {}},
      // Without a display only Qt's taking -platform from the arguments starts the window.
      {"Qt's own options",
       {"-platform", "offscreen", "-style", "fusion", "-reverse"},
       {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}}},
  };
  for (const auto& c : cases) {
    TProgramRun run(c.arguments, c.env);
    ASSERT_TRUE(run.Started()) << "case: " << c.name;
    const bool listening =
        WaitUntil([&] { return !PortFree(ProgramPort) || run.WaitForEnd(0); }, 20000);
    EXPECT_TRUE(listening && run.Running()) << "case: " << c.name << ": not listening on port 80";
    std::vector<std::unique_ptr<TLoopbackClient>> peers;
    for (int i = 0; i < 3 && run.Running(); ++i) {
      peers.push_back(std::make_unique<TLoopbackClient>(ProgramPort));
    }
    ::usleep(200 * 1000);  // time for the program to take them in, as a user's peers are
    run.Signal(SIGTERM);
    ASSERT_TRUE(run.WaitForEnd(2000)) << "case: " << c.name << ": still running 2 s after SIGTERM";
    EXPECT_TRUE(run.ExitedWithZero()) << "case: " << c.name;
    for (auto& peer : peers) {
      EXPECT_TRUE(peer->Connected()) << "case: " << c.name;
      peer->ReadToEnd(1000);
      EXPECT_TRUE(peer->EndOfStream()) << "case: " << c.name;
    }
    // The next row binds port 80 again: the port must be free by now.
    ASSERT_TRUE(WaitUntil([] { return PortFree(ProgramPort); }, 5000));
  }
}

// SIGTERM closes the window; the listener's stop that follows takes a while with many
// peers. Further signals meanwhile, SIGTERM and SIGINT, sent again and again from the
// first one on until the program has ended, change nothing: it ends with exit code 0.
TEST(Program, FurtherSignalsDuringTheShutdownChangeNothing) {
  if (!PortFree(ProgramPort)) GTEST_SKIP() << "port 80 is in use on this machine";
  if (!MayBind(ProgramPort)) GTEST_SKIP() << "this user may not bind port 80";
  constexpr int PeerCount = 2000;
  TProgramRun run({});
  ASSERT_TRUE(run.Started());
  std::vector<std::unique_ptr<TLoopbackClient>> peers;
  const bool listening =
      WaitUntil([&] { return !PortFree(ProgramPort) || run.WaitForEnd(0); }, 20000) &&
      run.Running();
  while (listening && peers.size() < PeerCount) {
    peers.push_back(std::make_unique<TLoopbackClient>(ProgramPort));
    if (!peers.back()->Connected()) break;
  }
  run.Signal(SIGTERM);
  int further = 0;
  const bool ended = WaitUntil(
      [&] {
        if (run.WaitForEnd(0)) return true;
        run.Signal(further++ % 2 == 0 ? SIGTERM : SIGINT);
        return false;
      },
      20000);
  ASSERT_TRUE(listening) << "the program did not listen on port 80";
  ASSERT_EQ(peers.size(), static_cast<std::size_t>(PeerCount));
  ASSERT_TRUE(peers.back()->Connected()) << "error " << peers.back()->Error();
  ASSERT_TRUE(ended) << "still running 20 s after SIGTERM";
  EXPECT_GT(further, 0) << "no further signal came during the shutdown";
  EXPECT_TRUE(run.ExitedWithZero()) << "after " << further << " further signals";
  for (auto& peer : peers) {
    peer->ReadToEnd(1000);
    EXPECT_TRUE(peer->EndOfStream());
  }
}

}  // namespace
}  // namespace vornapax::test
