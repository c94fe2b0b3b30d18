#include "platform/net/tcp_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/net/socket_error.h"
#include "support/loopback.h"

namespace vornapax::net {
namespace {

using namespace std::string_view_literals;

using test::PollFor;
using test::TLoopbackListener;
using test::TLoopbackPeer;
using test::TPeerAct;
using test::TPeerSaw;

/// The bound on every wait for the other side, so that a fault fails instead of hanging.
constexpr int WaitMs = 5000;
/// How long a connection that should not exist is given to show up anyway.
constexpr int AbsenceMs = 200;

/// The client keeps its descriptor to itself; this finds it by its peer's port, only so
/// that a test can wait until the peer's bytes or reset have arrived. It must be found
/// while the connection stands: a reset socket has no peer any more.
int ClientFdTo(std::uint16_t peerPort) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == peerPort) {
      return fd;
    }
  }
  return -1;
}

/// Waits until something (bytes, the end, a reset) is there to read on the client's side.
::testing::AssertionResult ArrivedAtClient(int clientFd) {
  if (clientFd < 0) return ::testing::AssertionFailure() << "no client socket found";
  if (!PollFor(clientFd, POLLIN, WaitMs)) return ::testing::AssertionFailure() << "nothing arrived";
  return ::testing::AssertionSuccess();
}

struct TFailure {
  bool Thrown = false;
  std::string Message;
  int Number = 0;  ///< the Windows Sockets number; 0 when not an EIdSocketError
  bool AlreadyConnected = false;
};

template <class TAction>
TFailure FailureOf(TAction&& action) {
  try {
    std::forward<TAction>(action)();
  } catch (const EIdSocketError& error) {
    return {true, error.what(), error.LastError(), false};
  } catch (const EIdAlreadyConnected& error) {
    return {true, error.what(), 0, true};
  } catch (const std::runtime_error& error) {
    return {true, error.what(), 0, false};
  }
  return {};
}

TEST(HostRuleTest, AddressesTakenWithoutTheResolver) {
  const struct {
    const char* name;
    std::string_view host;
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"loopback", "127.0.0.1", 0x7F000001u},
      {"byte order", "192.168.1.20", 0xC0A80114u},
      {"all zero", "0.0.0.0", 0u},
      {"all 255", "255.255.255.255", 0xFFFFFFFFu},
      {"leading zeros are decimal", "010.001.000.009", 0x0A010009u},
      {"localhost", "localhost", 0x7F000001u},
      {"LOCALHOST", "LOCALHOST", 0x7F000001u},
      {"LocalHost", "LocalHost", 0x7F000001u},
      // Everything else goes to the resolver as typed.
      {"empty", "", std::nullopt},
      {"value above 255", "127.0.0.256", std::nullopt},
      {"first value above 255", "300.1.1.1", std::nullopt},
      {"four digits", "0127.0.0.1", std::nullopt},
      {"three numbers", "127.0.1", std::nullopt},
      {"shortened form", "127.1", std::nullopt},
      {"five numbers", "1.2.3.4.5", std::nullopt},
      {"trailing dot", "1.2.3.4.", std::nullopt},
      {"leading dot", ".1.2.3.4", std::nullopt},
      {"empty number", "1..2.3", std::nullopt},
      {"trailing space", "1.2.3.4 ", std::nullopt},
      {"leading space", " 1.2.3.4", std::nullopt},
      {"sign", "+1.2.3.4", std::nullopt},
      {"hexadecimal", "0x7f.0.0.1", std::nullopt},
      {"letter after", "1.2.3.4x", std::nullopt},
      {"port after", "127.0.0.1:80", std::nullopt},
      {"NUL after address", "127.0.0.1\0"sv, std::nullopt},
      {"NUL inside localhost", "local\0host"sv, std::nullopt},
      {"localhost with dot", "localhost.", std::nullopt},
      {"localhost with space", " localhost", std::nullopt},
      {"shorter than localhost", "localhos", std::nullopt},
      {"IPv6 loopback", "::1", std::nullopt},
      {"URL", "http://localhost/", std::nullopt},
      {"high bytes", "\xB1\xB2\xB7.0.0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostRuleAddress(c.host), c.address) << "case: " << c.name;
  }
}

TEST(TcpClientTest, WriteLnDeliversTheTextAndALineBreakThenTheEnd) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", "hello"},
      {"spaces", "  two  words and more  "},
      {"empty", ""},
      {"bytes as they are", std::string("a\0b\r\nc\xFF"sv)},
  };
  for (const auto& c : cases) {
    TLoopbackPeer peer(TPeerAct::Read);
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    const TFailure failure = FailureOf([&] {
      client.Connect();
      client.IOHandler().WriteLn(c.text);
      client.Disconnect();
    });
    EXPECT_FALSE(failure.Thrown) << "case: " << c.name << ": " << failure.Message;
    EXPECT_FALSE(client.HasConnection()) << "case: " << c.name;
    const TPeerSaw& saw = peer.Finish();
    EXPECT_EQ(saw.Received, c.text + "\r\n") << "case: " << c.name;
    EXPECT_TRUE(saw.EndOfStream) << "case: " << c.name << ": read error " << saw.ReadError;
  }
}

extern "C" void NoteInterruption(int) {}

// A signal that lands while send() waits for room ends it early with part of the
// buffer taken; the rest must follow, in order, and the call must not fail.
TEST(TcpClientTest, WriteLnHandsOverTheRestAfterInterruptedSends) {
  struct sigaction interrupt {};
  interrupt.sa_handler = NoteInterruption;
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no SA_RESTART: a waiting send() returns what it took
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);

  // More than the sending and receiving sides can hold while the peer does not read.
  std::string text(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i % 251);
  TLoopbackPeer peer(TPeerAct::ReadWhenTold);
  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = peer.Port();
  ASSERT_FALSE(FailureOf([&] { client.Connect(); }).Thrown);

  std::atomic<bool> written{false};
  const pthread_t writer = ::pthread_self();
  std::thread interrupter([&] {
    bool told = false;
    for (int i = 0; i < 20000 && !written.load(); ++i) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (i == 50) {  // the writer has been waiting for room a while by now
        peer.End();
        told = true;
      }
    }
    if (!told) peer.End();
  });
  const TFailure write = FailureOf([&] { client.IOHandler().WriteLn(text); });
  written = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_FALSE(write.Thrown) << write.Message;
  EXPECT_FALSE(FailureOf([&] { client.Disconnect(); }).Thrown);
  const TPeerSaw& saw = peer.Finish();
  EXPECT_EQ(saw.Received.size(), text.size() + 2);
  EXPECT_TRUE(saw.Received == text + "\r\n") << "the bytes arrived out of order";
}

TEST(TcpClientTest, HostsThatReachTheListener) {
  const struct {
    const char* name;
    const char* host;
  } cases[] = {
      {"lower case", "localhost"},
      {"mixed case", "LocalHost"},
      {"dotted", "127.0.0.1"},
      {"dotted with leading zeros", "127.000.000.001"},
      {"shortened form, read by the resolver", "127.1"},
  };
  for (const auto& c : cases) {
    TLoopbackPeer peer(TPeerAct::Read);
    TIdTCPClient client;
    client.Host = c.host;
    client.Port = peer.Port();
    const TFailure failure = FailureOf([&] {
      client.Connect();
      client.IOHandler().WriteLn(c.host);
      client.Disconnect();
    });
    EXPECT_FALSE(failure.Thrown) << "case: " << c.name << ": " << failure.Message;
    EXPECT_EQ(peer.Finish().Received, std::string(c.host) + "\r\n") << "case: " << c.name;
  }
}

TEST(TcpClientTest, EmptyHostOrPortZeroFailsWithAnEmptyMessageAndNoConnection) {
  TLoopbackListener listener;
  const struct {
    const char* name;
    const char* host;
    std::int32_t port;
  } cases[] = {
      {"empty host", "", listener.Port()},
      {"port zero", "127.0.0.1", 0},
      {"both", "", 0},
  };
  for (const auto& c : cases) {
    TIdTCPClient client;
    client.Host = c.host;
    client.Port = c.port;
    const TFailure failure = FailureOf([&] { client.Connect(); });
    EXPECT_TRUE(failure.Thrown) << "case: " << c.name;
    EXPECT_EQ(failure.Message, "") << "case: " << c.name;
    EXPECT_EQ(failure.Number, 0) << "case: " << c.name << ": not a socket error";
    EXPECT_FALSE(client.HasConnection()) << "case: " << c.name;
  }
  EXPECT_FALSE(listener.HasPendingConnection(AbsenceMs));
}

TEST(TcpClientTest, RefusedPortGivesSocketError10061) {
  const test::TRefusingPort refusing;
  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = refusing.Port();
  const TFailure failure = FailureOf([&] { client.Connect(); });
  EXPECT_EQ(failure.Message, "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(failure.Number, 10061);
  EXPECT_FALSE(client.HasConnection());
  // Without a connection there is nothing to disconnect, and nothing to fail.
  EXPECT_FALSE(FailureOf([&] { client.Disconnect(); }).Thrown);
}

TEST(TcpClientTest, GreetingIsDroppedAtDisconnectAndTheNextConnectWorks) {
  TLoopbackPeer greeter(TPeerAct::GreetThenRead);
  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = greeter.Port();
  ASSERT_FALSE(FailureOf([&] { client.Connect(); }).Thrown);
  ASSERT_TRUE(ArrivedAtClient(ClientFdTo(greeter.Port())));
  const TFailure first = FailureOf([&] {
    client.IOHandler().WriteLn("hello");
    client.Disconnect();
  });
  EXPECT_FALSE(first.Thrown) << first.Message;
  EXPECT_FALSE(client.HasConnection());
  const TPeerSaw& greeterSaw = greeter.Finish();
  EXPECT_TRUE(greeterSaw.Greeted);
  EXPECT_EQ(greeterSaw.Received, "hello\r\n");
  EXPECT_TRUE(greeterSaw.EndOfStream) << "read error " << greeterSaw.ReadError;
  EXPECT_FALSE(greeterSaw.ResetAfterEnd);

  TLoopbackPeer next(TPeerAct::Read);
  client.Port = next.Port();
  const TFailure second = FailureOf([&] {
    client.Connect();
    client.IOHandler().WriteLn("again");
    client.Disconnect();
  });
  EXPECT_FALSE(second.Thrown) << second.Message;
  EXPECT_EQ(next.Finish().Received, "again\r\n");
}

TEST(TcpClientTest, PeerResetMakesDisconnectFailWith10054AndLeavesNoConnection) {
  TLoopbackPeer peer(TPeerAct::Reset);
  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = peer.Port();
  ASSERT_FALSE(FailureOf([&] { client.Connect(); }).Thrown);
  const int clientFd = ClientFdTo(peer.Port());
  peer.End();
  ASSERT_TRUE(ArrivedAtClient(clientFd));
  const TFailure failure = FailureOf([&] { client.Disconnect(); });
  EXPECT_EQ(failure.Number, 10054);
  EXPECT_EQ(failure.Message, "Socket Error # 10054\r\nConnection reset by peer.");
  EXPECT_FALSE(client.HasConnection());
  EXPECT_FALSE(FailureOf([&] { client.Disconnect(); }).Thrown);
}

TEST(TcpClientTest, ConnectWhileTheConnectionLivesFailsAndKeepsIt) {
  TLoopbackPeer peer(TPeerAct::GreetThenRead);
  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = peer.Port();
  ASSERT_FALSE(FailureOf([&] { client.Connect(); }).Thrown);
  // Bytes waiting from the peer are no sign of a closed connection.
  ASSERT_TRUE(ArrivedAtClient(ClientFdTo(peer.Port())));
  const TFailure again = FailureOf([&] { client.Connect(); });
  EXPECT_TRUE(again.AlreadyConnected);
  EXPECT_EQ(again.Message, "Already connected.");
  EXPECT_TRUE(client.HasConnection());
  const TFailure use = FailureOf([&] {
    client.IOHandler().WriteLn("still the first");
    client.Disconnect();
  });
  EXPECT_FALSE(use.Thrown) << use.Message;
  const TPeerSaw& saw = peer.Finish();
  EXPECT_EQ(saw.Received, "still the first\r\n");
  EXPECT_TRUE(saw.EndOfStream);
  EXPECT_FALSE(peer.Listener().HasPendingConnection(AbsenceMs)) << "a second connection was made";
}

// A write can fail only once the peer is gone; the connection is kept all the same,
// and the next Connect finds it dead and replaces it.
TEST(TcpClientTest, ConnectReplacesAConnectionThePeerEnded) {
  const struct {
    const char* name;
    TPeerAct end;
    bool writeFirst;
  } cases[] = {
      {"closed by the peer", TPeerAct::Close, false},
      {"reset by the peer", TPeerAct::Reset, false},
      {"reset by the peer, then a failed write", TPeerAct::Reset, true},
  };
  for (const auto& c : cases) {
    TLoopbackPeer ending(c.end);
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = ending.Port();
    ASSERT_FALSE(FailureOf([&] { client.Connect(); }).Thrown) << "case: " << c.name;
    const int clientFd = ClientFdTo(ending.Port());
    ending.End();
    ASSERT_TRUE(ArrivedAtClient(clientFd)) << "case: " << c.name;
    if (c.writeFirst) {
      // The first write meets the reset, the second a socket that can send no more: the
      // signal that EPIPE brings must not end the program.
      for (int attempt = 0; attempt < 2; ++attempt) {
        const TFailure write = FailureOf([&] { client.IOHandler().WriteLn("lost"); });
        EXPECT_TRUE(write.Number == 10054 || write.Number == 10058)
            << "case: " << c.name << ", write " << attempt << ": " << write.Message;
        EXPECT_TRUE(client.HasConnection()) << "case: " << c.name;
      }
    }
    TLoopbackPeer next(TPeerAct::Read);
    client.Port = next.Port();
    const TFailure reconnect = FailureOf([&] {
      client.Connect();
      client.IOHandler().WriteLn("fresh");
      client.Disconnect();
    });
    EXPECT_FALSE(reconnect.Thrown) << "case: " << c.name << ": " << reconnect.Message;
    EXPECT_EQ(next.Finish().Received, "fresh\r\n") << "case: " << c.name;
  }
}

TEST(TcpClientTest, DestructorClosesAnOpenConnection) {
  TLoopbackPeer peer(TPeerAct::Read);
  {
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    ASSERT_FALSE(FailureOf([&] {
                   client.Connect();
                   client.IOHandler().WriteLn("bye");
                 }).Thrown);
  }
  const TPeerSaw& saw = peer.Finish();
  EXPECT_EQ(saw.Received, "bye\r\n");
  EXPECT_TRUE(saw.EndOfStream);
}

TEST(TcpClientTest, IPv6AddressGoesToTheResolverAndHasNoIPv4Address) {
  TIdTCPClient client;
  client.Host = "::1";  // a numeric address: the resolver answers without asking anyone
  client.Port = 7;
  const TFailure failure = FailureOf([&] { client.Connect(); });
  EXPECT_EQ(failure.Message, "Socket Error # 11004\r\n");
  EXPECT_EQ(failure.Number, 11004);
  EXPECT_FALSE(client.HasConnection());
}

/// Whether the system's resolver answers names under the reserved .invalid domain on
/// this machine: only systemd-resolved's local stub (127.0.0.53) does so for certain.
/// Any other name server would receive the query over the network, which no test does.
bool ResolverAnswersInvalidLocally() {
  std::ifstream config("/etc/resolv.conf");
  std::string line;
  bool any = false;
  while (std::getline(config, line)) {
    std::istringstream words(line);
    std::string key, server;
    if (!(words >> key >> server) || key != "nameserver") continue;
    if (server != "127.0.0.53") return false;
    any = true;
  }
  return any;
}

TEST(TcpClientTest, UnknownHostGivesSocketError11001) {
  const std::string host = "nonexistent.invalid";
  if (!ResolverAnswersInvalidLocally()) {
    GTEST_SKIP() << "the resolver here would ask a name server over the network for " << host;
  }
  TIdTCPClient client;
  client.Host = host;
  client.Port = 7;
  const TFailure failure = FailureOf([&] { client.Connect(); });
  EXPECT_EQ(failure.Message, "Socket Error # 11001\r\nHost not found.");
  EXPECT_EQ(failure.Number, 11001);
  EXPECT_FALSE(client.HasConnection());
}

}  // namespace
}  // namespace vornapax::net
