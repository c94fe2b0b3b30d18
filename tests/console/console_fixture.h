// The command console with no window: a log that collects its lines, the listener's
// controls over a real TIdTCPServer on a port the system picks, and a count of the
// requests to end the program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/net/tcp_server.h"
#include "support/loopback.h"

namespace vornapax::test {

class TLogLines : public console::TCommandLog {
 public:
  void AddLog(const std::string& text) override { Lines.push_back(text); }
  std::vector<std::string> Lines;
};

/// A real listener that logs nothing; the lines it receives are kept for the test.
class TServerControls : public console::TListenerControls {
 public:
  TServerControls() {
    Server.OnExecute = [this](net::TIdContext& AContext) {
      std::string line = AContext.IOHandler().ReadLn();
      const std::lock_guard lock(FLock);
      FReceived.push_back(std::move(line));
    };
    Server.SetDefaultPort(0);
    Server.SetActive(true);
  }

  std::int32_t DefaultPort() const override { return Server.DefaultPort(); }
  void SetDefaultPort(std::int32_t port) override { Server.SetDefaultPort(port); }
  void SetServerActive(bool active) override { Server.SetActive(active); }
  void SetEchoMode(bool on) override { EchoMode = on; }

  std::vector<std::string> Received() const {
    const std::lock_guard lock(FLock);
    return FReceived;
  }

  bool EchoMode = false;

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FReceived;

 public:
  // Last, so that it stops before what its handler touches goes.
  net::TIdTCPServer Server;
};

class TConsoleFixture : public ::testing::Test {
 protected:
  /// Runs one command cycle on the line as typed; a failure leaves as its exception.
  console::TBox Run(const std::string& typed) { return FConsole.CommandCycle(typed); }
  /// The log lines that the next cycle adds.
  std::vector<std::string> LinesOf(const std::string& typed, console::TBox* box = nullptr) {
    const std::size_t before = FLog.Lines.size();
    const console::TBox after = Run(typed);
    if (box) *box = after;
    return {FLog.Lines.begin() + static_cast<std::ptrdiff_t>(before), FLog.Lines.end()};
  }
  /// The port the listener holds (the one the system chose).
  std::uint16_t BoundPort() const { return FControls.Server.BoundPort(); }

  TLogLines FLog;
  TServerControls FControls;
  int FQuits = 0;
  console::TConsole FConsole{FLog, FControls, [this] { ++FQuits; }};
};

}  // namespace vornapax::test
