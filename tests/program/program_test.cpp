// The real program and its first port, 80. These tests own port 80 while they run.
#include <QTest>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "app/mform.h"
#include "platform/gui/application.h"
#include "platform/gui/log_view.h"
#include "support/loopback.h"

namespace vornapax::test {
namespace {

constexpr std::uint16_t ProgramPort = 80;

bool PortFree(std::uint16_t port) { return !TLoopbackClient(port).Connected(); }

TEST(Program, FirstActivationSetsPort80) {
  std::vector<std::string> failures;
  gui::Application::SetFailureReport([&](const std::string& text) { failures.push_back(text); });
  {
    app::TMForm form;
    EXPECT_EQ(form.FServer->DefaultPort(), 0);
    // Binds port 80 where it is free, and reports the failure otherwise.
    gui::Application::Guard([&] { form.FormActivate(); });
    EXPECT_EQ(form.FServer->DefaultPort(), ProgramPort);
    ASSERT_GE(form.Logger->LineCount(), 5);
    EXPECT_EQ(form.Logger->Line(4), "set port = 80");
    EXPECT_EQ(form.FServer->Active(), failures.empty());
  }
  gui::Application::SetFailureReport({});
}

// Starts the built program headless; -1 if it could not be started.
pid_t StartProgram() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The same sanitizer options as the test programs, for a sanitizer build.
    ::setenv("TSAN_OPTIONS", "ignore_noninstrumented_modules=1:halt_on_error=1", 0);
    ::execl(VORNAPAX_BINARY, VORNAPAX_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

TEST(Program, EndsWithExitCodeZeroSoonAfterSigtermWithPeersConnected) {
  if (!PortFree(ProgramPort)) GTEST_SKIP() << "port 80 is in use on this machine";
  const pid_t child = StartProgram();
  ASSERT_GE(child, 0);
  std::vector<std::unique_ptr<TLoopbackClient>> peers;
  const bool listening = WaitUntil([&] { return !PortFree(ProgramPort); }, 20000);
  if (listening) {
    for (int i = 0; i < 3; ++i) peers.push_back(std::make_unique<TLoopbackClient>(ProgramPort));
    ::usleep(200 * 1000);
  }
  ::kill(child, SIGTERM);
  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 2000);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(listening) << "the program did not listen on port 80";
  ASSERT_TRUE(ended) << "still running 2 s after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (auto& peer : peers) {
    EXPECT_TRUE(peer->Connected());
    peer->ReadToEnd(1000);
    EXPECT_TRUE(peer->EndOfStream());
  }
}

// SIGTERM closes the window; the listener's stop that follows takes a while with many
// peers. Further signals meanwhile, SIGTERM and SIGINT, sent again and again from the
// first one on until the program has ended, change nothing: it ends with exit code 0.
TEST(Program, FurtherSignalsDuringTheShutdownChangeNothing) {
  if (!PortFree(ProgramPort)) GTEST_SKIP() << "port 80 is in use on this machine";
  constexpr int PeerCount = 2000;
  const pid_t child = StartProgram();
  ASSERT_GE(child, 0);
  std::vector<std::unique_ptr<TLoopbackClient>> peers;
  const bool listening = WaitUntil([&] { return !PortFree(ProgramPort); }, 20000);
  while (listening && peers.size() < PeerCount) {
    peers.push_back(std::make_unique<TLoopbackClient>(ProgramPort));
    if (!peers.back()->Connected()) break;
  }
  ::kill(child, SIGTERM);
  int status = 0;
  int further = 0;
  const bool ended = WaitUntil([&] {
    if (::waitpid(child, &status, WNOHANG) == child) return true;
    ::kill(child, further++ % 2 == 0 ? SIGTERM : SIGINT);
    return false;
  }, 20000);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(listening) << "the program did not listen on port 80";
  ASSERT_EQ(peers.size(), static_cast<std::size_t>(PeerCount));
  ASSERT_TRUE(peers.back()->Connected()) << "error " << peers.back()->Error();
  ASSERT_TRUE(ended) << "still running 20 s after SIGTERM";
  EXPECT_GT(further, 0) << "no further signal came during the shutdown";
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status) << " after "
                                    << further << " further signals";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (auto& peer : peers) {
    peer->ReadToEnd(1000);
    EXPECT_TRUE(peer->EndOfStream());
  }
}

}  // namespace
}  // namespace vornapax::test
