// The real program and its first port, 80. These tests own port 80 while they run.
#include <QTest>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "app/mform.h"
#include "platform/gui/application.h"
#include "platform/gui/log_view.h"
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
    EXPECT_EQ(form.FServer->DefaultPort(), 0);
    gui::Application::Guard([&] { form.FormActivate(); });
    EXPECT_EQ(form.FServer->DefaultPort(), ProgramPort);
    ASSERT_GE(form.Logger->LineCount(), 6);
    EXPECT_EQ(form.Logger->Line(4), "set port = 80");
    if (mayBind && free) {
      EXPECT_EQ(failures, std::vector<std::string>{});
      EXPECT_TRUE(form.FServer->Active());
      EXPECT_EQ(form.FServer->BoundPort(), ProgramPort);
      EXPECT_EQ(form.Logger->Line(6), "Server activated.");
    } else {
      const int reason = mayBind ? EADDRINUSE : EACCES;
      EXPECT_EQ(failures, std::vector<std::string>{net::CouldNotBindMessage(reason)})
          << (mayBind ? "port 80 is in use" : "this user may not bind port 80");
      EXPECT_FALSE(form.FServer->Active());
      EXPECT_EQ(form.Logger->LineCount(), 6);
    }
  }
  gui::Application::SetFailureReport({});
}

TEST(Program, EndsWithExitCodeZeroSoonAfterSigtermWithPeersConnected) {
  if (!PortFree(ProgramPort)) GTEST_SKIP() << "port 80 is in use on this machine";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The same sanitizer options as the test programs, for a sanitizer build.
    ::setenv("TSAN_OPTIONS", "ignore_noninstrumented_modules=1:halt_on_error=1", 0);
    ::execl(VORNAPAX_BINARY, VORNAPAX_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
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

}  // namespace
}  // namespace vornapax::test
