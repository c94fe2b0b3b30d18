#include "platform/net/tcp_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/socket.h"
#include "platform/net/socket_error.h"
#include "support/loopback.h"
#include "support/unanswered.h"

namespace vornapax::net {
namespace {

using namespace std::string_view_literals;
using test::AbsenceMs;
using test::LocalPort;
using test::PollFor;
using test::TLoopbackConnection;
using test::TLoopbackListener;
using test::TLoopbackPeer;
using test::TPeerAct;
using test::TPeerSaw;
using test::TRefusingPort;

/// The bound on every wait for the other side, so that a fault fails instead of hanging.
constexpr int WaitMs = 5000;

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

/// What the send probe does: Connect, the line, Disconnect; the failure if one failed.
TFailure SendLine(TIdTCPClient& client, const std::string& line) {
  return FailureOf([&] {
    client.Connect();
    client.IOHandler().WriteLn(line);
    client.Disconnect();
  });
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

/// The sixteen bytes of an IPv6 address given as its eight groups.
std::array<std::uint8_t, 16> Groups(const std::array<std::uint16_t, 8>& groups) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return bytes;
}

TEST(HostRuleTest, IPv6AddressesTakenWithoutTheResolver) {
  const auto loopback = Groups({0, 0, 0, 0, 0, 0, 0, 1});
  const auto linkLocal = Groups({0xfe80, 0, 0, 0, 0, 0, 0, 1});
  const struct {
    const char* name;
    std::string_view host;
    std::optional<TIPv6Literal> literal;
  } cases[] = {
      {"loopback", "::1", TIPv6Literal{loopback, ""}},
      {"in brackets", "[::1]", TIPv6Literal{loopback, ""}},
      {"unspecified", "::", TIPv6Literal{Groups({0, 0, 0, 0, 0, 0, 0, 0}), ""}},
      {"all eight groups", "0:0:0:0:0:0:0:1", TIPv6Literal{loopback, ""}},
      {"groups of four digits", "2001:0db8:0000:0000:0000:ff00:0042:8329",
       TIPv6Literal{Groups({0x2001, 0xdb8, 0, 0, 0, 0xff00, 0x42, 0x8329}), ""}},
      {"letters in both cases", "2001:DB8::a:B",
       TIPv6Literal{Groups({0x2001, 0xdb8, 0, 0, 0, 0, 0xa, 0xb}), ""}},
      {"zeros at the end", "1::", TIPv6Literal{Groups({1, 0, 0, 0, 0, 0, 0, 0}), ""}},
      {"dotted quad at the end", "::ffff:192.0.2.1",
       TIPv6Literal{Groups({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), ""}},
      {"zone by name", "fe80::1%eth0", TIPv6Literal{linkLocal, "eth0"}},
      {"zone by number", "fe80::1%1", TIPv6Literal{linkLocal, "1"}},
      {"zone in brackets", "[fe80::1%eth0]", TIPv6Literal{linkLocal, "eth0"}},
      {"zone is taken as it stands", "::1%not an interface",
       TIPv6Literal{loopback, "not an interface"}},
      // Everything else goes on to the IPv4 rule and the resolver, as typed.
      {"empty", "", std::nullopt},
      {"empty brackets", "[]", std::nullopt},
      {"opening bracket only", "[::1", std::nullopt},
      {"closing bracket only", "::1]", std::nullopt},
      {"doubled brackets", "[[::1]]", std::nullopt},
      {"port after the brackets", "[::1]:80", std::nullopt},
      {"URL", "http://[::1]/", std::nullopt},
      {"empty zone", "::1%", std::nullopt},
      {"empty zone in brackets", "[::1%]", std::nullopt},
      {"zone alone", "%eth0", std::nullopt},
      {"NUL in the zone", "fe80::1%et\0h0"sv, std::nullopt},
      {"NUL after the address", "::1\0"sv, std::nullopt},
      {"three colons", ":::1", std::nullopt},
      {"two runs of zeros", "1::2::3", std::nullopt},
      {"nine groups", "1:2:3:4:5:6:7:8:9", std::nullopt},
      {"seven groups", "1:2:3:4:5:6:7", std::nullopt},
      {"five digits", "12345::1", std::nullopt},
      {"not hexadecimal", "::g", std::nullopt},
      {"dotted quad above 255", "::256.0.0.1", std::nullopt},
      {"leading space", " ::1", std::nullopt},
      {"trailing space", "::1 ", std::nullopt},
      {"IPv4", "127.0.0.1", std::nullopt},
      {"IPv4 in brackets", "[127.0.0.1]", std::nullopt},
      {"localhost", "localhost", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostRuleIPv6(c.host), c.literal) << "case: " << c.name;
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
    const TFailure failure = SendLine(client, c.text);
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
    const TFailure failure = SendLine(client, c.host);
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
  const TRefusingPort refusing;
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
  EXPECT_EQ(greeterSaw.Received, "hello\r\n");
  EXPECT_TRUE(greeterSaw.Greeted);
  EXPECT_TRUE(greeterSaw.EndOfStream) << "read error " << greeterSaw.ReadError;
  EXPECT_FALSE(greeterSaw.ResetAfterEnd);

  TLoopbackPeer next(TPeerAct::Read);
  client.Port = next.Port();
  const TFailure second = SendLine(client, "again");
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
    const TFailure reconnect = SendLine(client, "fresh");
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

TEST(TcpClientTest, IPv6AddressesReachTheListener) {
  const struct {
    const char* name;
    const char* host;
  } cases[] = {
      {"loopback", "::1"},
      {"in brackets", "[::1]"},
      {"all eight groups", "0:0:0:0:0:0:0:1"},
      // The system needs no zone for ::1 and leaves it be; the zone must still be known.
      {"zone by name", "::1%lo"},
      {"zone by number, in brackets", "[::1%1]"},
  };
  for (const auto& c : cases) {
    TLoopbackPeer peer(TPeerAct::Read, true);
    ASSERT_NE(peer.Port(), 0) << "no IPv6 loopback here";
    TIdTCPClient client;
    client.Host = c.host;
    client.Port = peer.Port();
    client.Lookup = [&](const std::string& name, int, TLookupDeadline) -> TLookupAnswer {
      ADD_FAILURE() << "case: " << c.name << ": the resolver was asked for " << name;
      return {EAI_FAIL, 0, {}};
    };
    const TFailure failure = SendLine(client, c.host);
    EXPECT_FALSE(failure.Thrown) << "case: " << c.name << ": " << failure.Message;
    EXPECT_EQ(peer.Finish().Received, std::string(c.host) + "\r\n") << "case: " << c.name;
  }
}

TEST(TcpClientTest, IPv6FailuresCarryTheirSocketErrors) {
  const TRefusingPort refusing(true);
  ASSERT_NE(refusing.Port(), 0) << "no IPv6 loopback here";
  const struct {
    const char* name;
    const char* host;
    const char* message;
  } cases[] = {
      {"refused", "::1", "Socket Error # 10061\r\nConnection refused."},
      {"refused, in brackets", "[::1]", "Socket Error # 10061\r\nConnection refused."},
      {"a zone this machine does not have", "fe80::1%no-such-interface",
       "Socket Error # 11001\r\nHost not found."},
      {"a zone number above 32 bits", "fe80::1%4294967296",
       "Socket Error # 11001\r\nHost not found."},
      {"link-local without a zone", "fe80::1", "Socket Error # 10022\r\nInvalid argument."},
  };
  for (const auto& c : cases) {
    TIdTCPClient client;
    client.Host = c.host;
    client.Port = refusing.Port();
    const TFailure failure = FailureOf([&] { client.Connect(); });
    EXPECT_EQ(failure.Message, c.message) << "case: " << c.name;
    EXPECT_FALSE(client.HasConnection()) << "case: " << c.name;
  }
}

/// Runs body in a child process with namespaces of its own (CLONE_NEWNET: where it may
/// add addresses; CLONE_NEWNS: where it may mount); returns the child's report (empty
/// when all went well), or no value when the system allows no such namespaces here.
std::optional<std::string> InOwnNamespaces(int namespaces,
                                           const std::function<std::string()>& body) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "pipe: errno " + std::to_string(errno);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::string text;
    if (::unshare(namespaces) != 0 && ::unshare(CLONE_NEWUSER | namespaces) != 0) {
      text = "\x01";  // no namespace to be had
    } else {
      text = body();
    }
    const ssize_t written = ::write(report[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(report[1]);
  std::string text;
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(report[0], chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (text == "\x01") return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " (the child did not end normally)";
  return text;
}

/// Brings lo up and gives it an IPv6 address of /64 (no duplicate check on a loopback
/// interface, so it is usable at once). An error text, or empty.
std::string LoopbackWithAddress(const char* address) {
  const int ip4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq flags{};
  std::strncpy(flags.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(ip4, SIOCGIFFLAGS, &flags) != 0)
    return "SIOCGIFFLAGS: errno " + std::to_string(errno);
  flags.ifr_flags = static_cast<short>(flags.ifr_flags | IFF_UP);
  if (::ioctl(ip4, SIOCSIFFLAGS, &flags) != 0)
    return "SIOCSIFFLAGS: errno " + std::to_string(errno);
  ::close(ip4);
  struct {  // the kernel's in6_ifreq
    in6_addr Address;
    std::uint32_t PrefixLength;
    int Index;
  } request{};
  ::inet_pton(AF_INET6, address, &request.Address);
  request.PrefixLength = 64;
  request.Index = static_cast<int>(::if_nametoindex("lo"));
  const int ip6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (::ioctl(ip6, SIOCSIFADDR, &request) != 0)
    return "SIOCSIFADDR: errno " + std::to_string(errno);
  ::close(ip6);
  return {};
}

/// A socket listening on an IPv6 address of this machine (scope: its zone, 0 for none),
/// on a port the system picks; not Valid() when it could not be made.
TSocket ListeningOn(const char* text, std::uint32_t scope) {
  TSocket listening(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, text, &address.sin6_addr);
  address.sin6_scope_id = scope;
  // A new address is tentative for a moment, until the system has looked at it.
  int bound = -1;
  for (int attempt = 0; attempt < 300 && bound != 0; ++attempt) {
    bound = ::bind(listening.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (bound != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (bound != 0 || ::listen(listening.Fd(), 8) != 0) return TSocket();
  return listening;
}

// A link-local address is reached only through its zone, so this shows that the zone,
// by name or by number, gets to the system.
TEST(TcpClientTest, LinkLocalAddressIsReachedThroughItsZone) {
  const std::optional<std::string> report = InOwnNamespaces(CLONE_NEWNET, []() -> std::string {
    if (std::string error = LoopbackWithAddress("fe80::1"); !error.empty()) return error;
    std::string failures;
    const std::string index = std::to_string(::if_nametoindex("lo"));
    for (const std::string& host :
         std::vector<std::string>{"fe80::1%lo", "[fe80::1%lo]", "fe80::1%" + index}) {
      const TSocket listening = ListeningOn("fe80::1", ::if_nametoindex("lo"));
      if (!listening.Valid()) return "could not listen on fe80::1%lo";
      TIdTCPClient client;
      client.Host = host;
      client.Port = LocalPort(listening.Fd());
      const TFailure failure = FailureOf([&] { client.Connect(); });
      if (failure.Thrown) failures += host + ": " + failure.Message + "; ";
      if (!failure.Thrown && !PollFor(listening.Fd(), POLLIN, WaitMs)) {
        failures += host + ": no connection arrived; ";
      }
      client.Disconnect();
    }
    return failures;
  });
  if (!report) GTEST_SKIP() << "no network namespace of our own to be had here";
  EXPECT_EQ(*report, "");
}

/// A file of the test's own with the given text, removed at the end of its scope.
class TTextFile {
 public:
  explicit TTextFile(const std::string& text)
      : FPath((std::filesystem::temp_directory_path() / "vornapax-test-XXXXXX").string()) {
    const int fd = ::mkstemp(FPath.data());
    if (fd >= 0) {
      FWritten = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
    }
  }
  ~TTextFile() { ::unlink(FPath.c_str()); }
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;
  const std::string& Path() const { return FPath; }
  bool Written() const { return FWritten; }

 private:
  std::string FPath;
  bool FWritten = false;
};

/// In a mount namespace of the caller's own: puts each file over its system path, so
/// that the resolver reads it there. An error text, or empty.
std::string MountOver(const std::vector<std::pair<std::string, const char*>>& files) {
  // Private first, so that nothing mounted here is seen outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "mount private: errno " + std::to_string(errno);
  for (const auto& [file, target] : files) {
    if (::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
      return std::string("mount over ") + target + ": errno " + std::to_string(errno);
  }
  return {};
}

// An IPv6-only name of the hosts file while no name server can say whether it has an
// IPv4 address: none listens, or one listens and never answers. The IPv6 lookup still
// reaches the name. A resolver that would wait longer than Timeout for the IPv4 answer
// is left waiting, and the probe fails as a name server that did not answer.
TEST(TcpClientTest, IPv6OnlyNameOfTheHostsFileWithoutAWorkingNameServer) {
  const TTextFile hosts("127.0.0.1 localhost\nfd00::1 v6only.test\n");
  const TTextFile nsswitch("hosts: files dns\n");
  ASSERT_TRUE(hosts.Written() && nsswitch.Written());
  const struct {
    const char* name;
    const char* resolvConf;
    bool silentServer;  ///< a name server on 127.0.0.1 that never answers; else none
    std::chrono::milliseconds timeout;
    const char* message;  ///< empty: reached
  } cases[] = {
      {"no name server listening", "nameserver 127.0.0.1\n", false, ConnectTimeout, ""},
      {"a silent name server", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", true,
       ConnectTimeout, ""},
      {"a silent name server waited for longer than the time-out",
       "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n", true,
       std::chrono::milliseconds(200), "Socket Error # 11002\r\n"},
  };
  for (const auto& c : cases) {
    const TTextFile resolvConf(c.resolvConf);
    ASSERT_TRUE(resolvConf.Written());
    const std::optional<std::string> report =
        InOwnNamespaces(CLONE_NEWNET | CLONE_NEWNS, [&]() -> std::string {
          if (std::string error = MountOver({{hosts.Path(), "/etc/hosts"},
                                             {nsswitch.Path(), "/etc/nsswitch.conf"},
                                             {resolvConf.Path(), "/etc/resolv.conf"}});
              !error.empty()) {
            return error;
          }
          if (std::string error = LoopbackWithAddress("fd00::1"); !error.empty()) return error;
          const TSocket silent(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
          if (c.silentServer) {
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_port = htons(53);
            server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(silent.Fd(), reinterpret_cast<const sockaddr*>(&server), sizeof server))
              return "bind the name server: errno " + std::to_string(errno);
          }
          const TSocket listening = ListeningOn("fd00::1", 0);
          if (!listening.Valid()) return "could not listen on fd00::1";
          TIdTCPClient client;
          client.Host = "v6only.test";
          client.Port = LocalPort(listening.Fd());
          client.Timeout = c.timeout;
          const TFailure failure = FailureOf([&] { client.Connect(); });
          std::string failures;
          if (failure.Message != c.message) failures += "failure: \"" + failure.Message + "\"; ";
          if (PollFor(listening.Fd(), POLLIN, 0) != !failure.Thrown) {
            failures += "a connection arrived, or none did; ";
          }
          return failures;
        });
    if (!report) GTEST_SKIP() << "no network and mount namespaces of our own to be had here";
    EXPECT_EQ(*report, "") << "case: " << c.name;
  }
}

/// What a lookup of one family answers: an address on loopback (of the family asked
/// for), or a getaddrinfo() failure, and the message a probe shows when it is the IPv4
/// lookup's and the IPv6 lookup fails too.
struct TLookupOutcome {
  const char* Name;
  int Result;  ///< 0: the loopback address of the family
  int Errno;
  const char* Message;
};

/// The outcomes glibc gives: EAI_NONAME for a name that the name server does not know,
/// EAI_NODATA for one it knows without an address of the family, EAI_ADDRFAMILY for an
/// address of the other family, EAI_AGAIN when no name server is reachable, none answers
/// in time or one fails (SERVFAIL); EAI_FAIL for a broken answer, EAI_SYSTEM and
/// EAI_MEMORY for the machine's own troubles.
const TLookupOutcome LookupOutcomes[] = {
    {"an address", 0, 0, ""},
    {"no such name", EAI_NONAME, 0, "Socket Error # 11001\r\nHost not found."},
    {"no data", EAI_NODATA, 0, "Socket Error # 11004\r\n"},
    {"no address of the family", EAI_ADDRFAMILY, 0, "Socket Error # 11004\r\n"},
    {"no answer", EAI_AGAIN, 0, "Socket Error # 11002\r\n"},
    {"a broken answer", EAI_FAIL, 0, "Socket Error # 11003\r\n"},
    {"no memory", EAI_MEMORY, 0, "Socket Error # 10055\r\nNo buffer space available."},
    {"a system failure", EAI_SYSTEM, ENETUNREACH,
     "Socket Error # 10051\r\nNetwork is unreachable."},
};

/// The answer of a lookup of family with outcome.
TLookupAnswer AnswerOf(const TLookupOutcome& outcome, int family) {
  TLookupAnswer answer{outcome.Result, outcome.Errno, {}};
  if (outcome.Result == 0) {
    const test::TLoopbackEndpoint loopback(0, family == AF_INET6);
    std::memcpy(&answer.First.Address, loopback.Address(), loopback.Length());
    answer.First.Length = loopback.Length();
  }
  return answer;
}

/// A listener on 127.0.0.1 and one on ::1, on one port number, so that the address
/// alone decides which one a connect reaches.
struct TListenersOfBothFamilies {
  std::optional<TLoopbackListener> V4;
  std::optional<TLoopbackListener> V6;
  /// Whether both could be had. The system picks the port on ::1; another socket may
  /// hold that number on 127.0.0.1, so a few are tried.
  bool Listen() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      V6.emplace(true);
      if (V6->Port() == 0) return false;
      V4.emplace(false, V6->Port());
      if (V4->Port() != 0) return true;
    }
    return false;
  }
};

// A name is reached at its first IPv4 address; when the IPv4 lookup fails, for
// whatever reason, at its first IPv6 address; when both fail, the failure is the IPv4
// lookup's. A failure that leaves it unsure whether the name has an IPv4 address (no
// answer, a broken one) still lets an IPv6-only name of the hosts file be reached.
TEST(TcpClientTest, NameIsReachedAtItsIPv4AddressElseAtItsIPv6Address) {
  for (const TLookupOutcome& v4 : LookupOutcomes) {
    for (const TLookupOutcome& v6 : LookupOutcomes) {
      const std::string name = std::string("IPv4: ") + v4.Name + ", IPv6: " + v6.Name;
      TListenersOfBothFamilies listeners;
      ASSERT_TRUE(listeners.Listen()) << name << ": no IPv6 loopback here, or no port";
      std::vector<int> asked;
      std::string askedFor;
      TIdTCPClient client;
      client.Host = "v6only.example";
      client.Port = listeners.V6->Port();
      client.Lookup = [&](const std::string& host, int family, TLookupDeadline) {
        askedFor = host;
        asked.push_back(family);
        return AnswerOf(family == AF_INET ? v4 : v6, family);
      };
      const TFailure failure = SendLine(client, "probe");

      const bool toV4 = v4.Result == 0;
      const bool toV6 = !toV4 && v6.Result == 0;
      EXPECT_EQ(askedFor, "v6only.example") << name;
      const std::vector<int> questions =
          toV4 ? std::vector<int>{AF_INET} : std::vector<int>{AF_INET, AF_INET6};
      EXPECT_EQ(asked, questions) << name;
      EXPECT_EQ(failure.Message, toV4 || toV6 ? "" : v4.Message) << name;
      EXPECT_FALSE(client.HasConnection()) << name;
      // The connect has returned, so a connection that was made waits in its queue by now.
      EXPECT_EQ(listeners.V4->HasPendingConnection(0), toV4) << name;
      EXPECT_EQ(listeners.V6->HasPendingConnection(0), toV6) << name;
      if (toV6) {
        TLoopbackConnection accepted = listeners.V6->Accept(WaitMs);
        EXPECT_EQ(accepted.ReadToEnd(WaitMs), "probe\r\n") << name;
      }
    }
  }
}

// Both lookups share one deadline, Timeout after the connect began: a resolver that
// takes all of it for the IPv4 lookup leaves the IPv6 one none.
TEST(TcpClientTest, BothLookupsTogetherHaveTheTimeout) {
  const TRefusingPort refusing;
  TIdTCPClient client;
  client.Host = "v6only.example";
  client.Port = refusing.Port();
  client.Timeout = std::chrono::hours(1);
  std::vector<TLookupDeadline> deadlines;
  client.Lookup = [&](const std::string&, int, TLookupDeadline deadline) {
    deadlines.push_back(deadline);
    return TLookupAnswer{EAI_AGAIN, 0, {}};
  };
  const auto before = std::chrono::steady_clock::now();
  const TFailure failure = FailureOf([&] { client.Connect(); });
  const auto after = std::chrono::steady_clock::now();
  EXPECT_EQ(failure.Message, "Socket Error # 11002\r\n");
  ASSERT_EQ(deadlines.size(), 2u);
  EXPECT_EQ(deadlines[1], deadlines[0]) << "the IPv6 lookup got a time of its own";
  EXPECT_GE(deadlines[0], before + client.Timeout);
  EXPECT_LE(deadlines[0], after + client.Timeout);
}

TEST(TcpClientTest, AddressesAndLocalhostNeverAskTheResolver) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "::1", "[::1]"}) {
    TIdTCPClient client;
    client.Host = host;
    const TRefusingPort refusing(HostRuleIPv6(host).has_value());
    client.Port = refusing.Port();
    bool asked = false;
    client.Lookup = [&](const std::string&, int, TLookupDeadline) {
      asked = true;
      return TLookupAnswer{EAI_FAIL, 0, {}};
    };
    const TFailure failure = FailureOf([&] { client.Connect(); });
    EXPECT_EQ(failure.Number, 10061) << host << ": " << failure.Message;
    EXPECT_FALSE(asked) << host;
  }
}

extern "C" void NoteInterruptedWait(int) {}

// A peer that never answers: the connect gives up after Timeout (21 s, as on Windows,
// unless a test shortens it), not when the system would (about two minutes on Linux).
// Signals that interrupt the wait neither end it early nor make it start over: they keep
// coming until the connect has returned, for at most ten times Timeout, which a wait
// that started over at each signal would outlast.
TEST(TcpClientTest, UnansweredConnectTimesOutWith10060) {
  EXPECT_EQ(TIdTCPClient().Timeout, std::chrono::seconds(21));
  test::TUnansweredPort silent;
  ASSERT_TRUE(silent.Drops())
      << "this system answers a full accept queue; the test needs it to drop the SYN";
  struct sigaction interrupt {};
  interrupt.sa_handler = NoteInterruptedWait;
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no SA_RESTART
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);

  TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = silent.Port();
  client.Timeout = std::chrono::milliseconds(500);
  constexpr std::chrono::milliseconds Every{5};
  const auto signals = static_cast<int>(10 * client.Timeout / Every);
  std::atomic<bool> done{false};
  bool stoppedFirst = false;
  const pthread_t waiter = ::pthread_self();
  std::thread interrupter([&] {
    for (int sent = 0; !done.load(); ++sent) {
      if (sent == signals) {
        stoppedFirst = true;
        return;
      }
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(Every);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const TFailure failure = FailureOf([&] { client.Connect(); });
  const auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(failure.Number, 10060);
  EXPECT_EQ(failure.Message, "Socket Error # 10060\r\nConnection timed out.");
  EXPECT_FALSE(client.HasConnection());
  EXPECT_GE(waited, client.Timeout);
  EXPECT_FALSE(stoppedFirst) << "the wait started over at a signal";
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
