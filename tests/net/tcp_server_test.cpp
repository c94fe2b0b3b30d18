// The listener on real loopback sockets: connection reports, stops and restarts, and what
// it does with no descriptor left.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/net/socket_error.h"
#include "platform/net/tcp_server.h"
#include "support/descriptors.h"
#include "support/loopback.h"
#include "support/privilege.h"

namespace vornapax::net {
namespace {

using test::TLoopbackClient;
using test::UnprivilegedPortStart;
using test::WaitUntil;

// A listener on a port the system picks, whose handlers record what happens. The line
// handler only waits for lines until the peer goes away, as a reader would.
class TServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FServer.OnConnect = [this](TIdContext& c) { Record("connect " + c.PeerAddress()); };
    FServer.OnExecute = [this](TIdContext& c) { Record("line " + c.IOHandler().ReadLn()); };
    FServer.OnDisconnect = [this](TIdContext&) { Record("disconnect"); };
    FServer.SetDefaultPort(0);
    FServer.SetActive(true);
    FPort = FServer.BoundPort();
  }

  void Record(const std::string& event) {
    std::lock_guard lock(FLock);
    FEvents.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(FLock);
    return FEvents;
  }
  std::size_t Count(const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& e : Events()) {
      if (e.rfind(prefix, 0) == 0) ++n;
    }
    return n;
  }

  std::mutex FLock;
  std::vector<std::string> FEvents;
  std::uint16_t FPort = 0;
  TIdTCPServer FServer;  // last, so that it stops before what its handlers touch goes
};

TEST_F(TServerFixture, ReportsConnectLinesAndDisconnectInOrder) {
  {
    TLoopbackClient client(FPort);
    ASSERT_TRUE(client.Connected());
    client.Send("one\r\ntwo\n");
  }
  ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }, 5000));
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].rfind("connect 127.0.0.1:", 0), 0u) << events[0];
  EXPECT_EQ(events[1], "line one");
  EXPECT_EQ(events[2], "line two");
  EXPECT_EQ(events[3], "disconnect");
  EXPECT_TRUE(WaitUntil([&] { return FServer.ConnectionCount() == 0; }, 5000));
}

TEST_F(TServerFixture, ServesTwoPeersAtOnce) {
  TLoopbackClient first(FPort);
  TLoopbackClient second(FPort);
  ASSERT_TRUE(WaitUntil([&] { return Count("connect") == 2; }, 5000));
  first.Close();
  ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }, 5000));
  EXPECT_EQ(FServer.ConnectionCount(), 1u);
  second.Send("still here\n");
  EXPECT_TRUE(WaitUntil([&] { return Count("line still here") == 1; }, 5000));
}

TEST_F(TServerFixture, StopClosesOpenPeersAndReportsEach) {
  std::vector<std::unique_ptr<TLoopbackClient>> peers;
  for (int i = 0; i < 5; ++i) peers.push_back(std::make_unique<TLoopbackClient>(FPort));
  ASSERT_TRUE(WaitUntil([&] { return Count("connect") == 5; }, 5000));
  FServer.SetActive(false);
  EXPECT_FALSE(FServer.Active());
  EXPECT_EQ(Count("disconnect"), 5u);
  EXPECT_EQ(FServer.ConnectionCount(), 0u);
  for (auto& peer : peers) {
    peer->ReadToEnd(2000);
    EXPECT_TRUE(peer->EndOfStream());
  }
  EXPECT_NE(TLoopbackClient(FPort).Error(), 0) << "the former port must refuse";
}

TEST_F(TServerFixture, StartWhenActiveAndStopWhenStoppedChangeNothing) {
  FServer.SetActive(true);
  EXPECT_EQ(FServer.BoundPort(), FPort);
  EXPECT_TRUE(TLoopbackClient(FPort).Connected());
  ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }, 5000));
  FServer.SetActive(false);
  FServer.SetActive(false);
  EXPECT_FALSE(FServer.Active());
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(TServerFixture, RestartsOnTheSamePortRightAfterServing) {
  // The listener closes first, so its side of the connection sits in TIME_WAIT.
  FServer.OnExecute = [](TIdContext& c) {
    c.IOHandler().ReadLn();
    c.IOHandler().WriteLn("bye");
    c.IOHandler().Close();
  };
  FServer.SetActive(false);
  FServer.SetDefaultPort(FPort);
  FServer.SetActive(true);
  TLoopbackClient client(FPort);
  client.Send("hi\n");
  EXPECT_EQ(client.ReadToEnd(), "bye\r\n");
  FServer.SetActive(false);
  ASSERT_NO_THROW(FServer.SetActive(true));
  EXPECT_TRUE(TLoopbackClient(FPort).Connected());
}

TEST_F(TServerFixture, PortHeldByAnotherListenerFailsTheStart) {
  TIdTCPServer other;
  other.SetDefaultPort(FPort);
  try {
    other.SetActive(true);
    FAIL() << "bound a port that another socket listens on";
  } catch (const EIdCouldNotBindSocket& failure) {
    EXPECT_STREQ(failure.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_FALSE(other.Active());
  other.SetDefaultPort(0);
  EXPECT_NO_THROW(other.SetActive(true));
}

TEST(TIdTCPServerPrivilege, PrivilegedPortRefusedToAnOrdinaryUserSaysSoAndHowToGoOn) {
  const int start = UnprivilegedPortStart();
  if (start <= 1) GTEST_SKIP() << "every user may bind every port on this machine";
  const auto port = static_cast<std::int32_t>(start - 1);
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;

  // The start runs in a child that is an ordinary user: as root, it drops to nobody,
  // which leaves it without capabilities.
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(result[0]);
    std::string said = "bound";
    const bool dropped =
        ::getuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0);
    if (!dropped) {
      said = "could not become nobody";
    } else {
      try {
        TIdTCPServer server;
        server.SetDefaultPort(port);
        server.SetActive(true);
      } catch (const EIdCouldNotBindSocket& failure) {
        said = failure.what();
      }
    }
    [[maybe_unused]] const ssize_t written = ::write(result[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(result[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (said == "bound") GTEST_SKIP() << "this user may bind port " << port;
  EXPECT_EQ(said, CouldNotBindMessage(EACCES)) << "port " << port;
}

TEST_F(TServerFixture, AcceptsIpv6OnTheSamePort) {
  TLoopbackClient client(FPort, true);
  if (!client.Connected()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ASSERT_TRUE(WaitUntil([&] { return Count("connect") == 1; }, 5000));
  EXPECT_EQ(Events()[0].rfind("connect [::1]:", 0), 0u) << Events()[0];
}

TEST_F(TServerFixture, LineOverTheLimitEndsTheConnection) {
  TLoopbackClient client(FPort);
  client.Send(std::string(MaxLineLength, 'a') + "\r\n");
  client.ReadToEnd();
  EXPECT_TRUE(client.EndOfStream());
  ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }, 5000));
  EXPECT_EQ(Count("line"), 0u);
}

// The ids of this process's threads. A thread that has just been joined may still be
// listed for a moment, until the kernel has reaped it, so threads are told apart by id
// rather than counted.
std::set<int> ThreadIds() {
  std::set<int> ids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
    }
    ::closedir(dir);
  }
  return ids;
}

// How many of this process's threads are not among known.
std::size_t ThreadsBesides(const std::set<int>& known) {
  std::size_t n = 0;
  for (const int id : ThreadIds()) n += known.count(id) == 0;
  return n;
}

std::size_t DescriptorCount() {
  const std::vector<bool> open = test::OpenDescriptorNumbers();
  return static_cast<std::size_t>(std::count(open.begin(), open.end(), true));
}

// A start whose accepting thread the system cannot start (std::thread throws as it does
// with no thread to give) stops what it started, closes its sockets and fails as a bind
// does; the listener is stopped, and a start after it works.
TEST_F(TServerFixture, AFailedStartOfAnAcceptingThreadUndoesTheStartAndFailsLikeABind) {
  FServer.SetActive(false);
  if (const TSocket v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)); !v6.Valid()) {
    GTEST_SKIP() << "no IPv6 here: one accepting thread only";
  }
  const struct {
    const char* name;
    int failing;       // which start fails: 1 the IPv4 thread's, 2 the IPv6 thread's
    bool peerServed;   // a peer is connected through the IPv4 thread when it fails
  } cases[] = {
      {"first thread", 1, false},
      {"second thread", 2, false},
      {"second thread, with a peer served by the first", 2, true},
  };
  const std::set<int> threads = ThreadIds();
  const std::size_t descriptors = DescriptorCount();
  for (const auto& c : cases) {
    FEvents.clear();
    std::unique_ptr<TLoopbackClient> peer;
    int starts = 0;
    FServer.StartAcceptingThread = [&](std::function<void()> run) {
      if (++starts == c.failing) {
        if (c.peerServed) {
          peer = std::make_unique<TLoopbackClient>(FServer.BoundPort());
          EXPECT_TRUE(WaitUntil([&] { return Count("connect") == 1; }, 5000)) << c.name;
        }
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread(std::move(run));
    };
    FServer.SetDefaultPort(FPort);
    try {
      FServer.SetActive(true);
      ADD_FAILURE() << "the start did not fail: " << c.name;
    } catch (const EIdCouldNotBindSocket& failure) {
      EXPECT_STREQ(failure.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_EQ(starts, c.failing) << c.name;
    EXPECT_FALSE(FServer.Active()) << c.name;
    EXPECT_EQ(FServer.ConnectionCount(), 0u) << c.name;
    EXPECT_TRUE(WaitUntil([&] { return ThreadsBesides(threads) == 0; }, 5000))
        << "every thread it started has ended: " << c.name << ": " << ThreadsBesides(threads)
        << " still there";
    EXPECT_NE(TLoopbackClient(FPort).Error(), 0) << "nothing listens any more: " << c.name;
    EXPECT_NE(TLoopbackClient(FPort, true).Error(), 0) << "nothing listens any more: " << c.name;
    if (peer) {
      EXPECT_EQ(Count("disconnect"), 1u) << "the served peer has its disconnect report";
      peer->ReadToEnd(2000);
      EXPECT_TRUE(peer->EndOfStream()) << c.name;
      peer.reset();
    }
    EXPECT_EQ(DescriptorCount(), descriptors) << "its sockets are closed: " << c.name;
  }
  FServer.StartAcceptingThread = [](std::function<void()> run) { return std::thread(std::move(run)); };
  FEvents.clear();  // the listener is stopped: no thread records meanwhile
  ASSERT_NO_THROW(FServer.SetActive(true));
  EXPECT_TRUE(TLoopbackClient(FPort, true).Connected());
  EXPECT_TRUE(WaitUntil([&] { return Count("connect") == 1; }, 5000));
}

// The lowest descriptor number not open now. Opening one to see would not do: an accept
// holds a number for a moment even when nothing is pending, and the number seen could be
// one too high.
int LowestFreeDescriptor() {
  const std::vector<bool> open = test::OpenDescriptorNumbers();
  std::size_t fd = 0;
  while (fd < open.size() && open[fd]) ++fd;
  return static_cast<int>(fd);
}

// Lowers the soft descriptor limit to the lowest free descriptor, so that the next
// descriptor this process opens fails with EMFILE, until the end of the scope.
class TNoDescriptorLeft {
 public:
  TNoDescriptorLeft() {
    ::getrlimit(RLIMIT_NOFILE, &FOld);
    const int lowestFree = LowestFreeDescriptor();
    rlimit low = FOld;
    low.rlim_cur = static_cast<rlim_t>(lowestFree);
    FLowered = lowestFree > 0 && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~TNoDescriptorLeft() {
    if (FLowered) ::setrlimit(RLIMIT_NOFILE, &FOld);
  }
  TNoDescriptorLeft(const TNoDescriptorLeft&) = delete;
  TNoDescriptorLeft& operator=(const TNoDescriptorLeft&) = delete;
  bool Lowered() const { return FLowered; }

 private:
  rlimit FOld{};
  bool FLowered = false;
};

// Connects fd to 127.0.0.1:port and waits up to timeoutMs for the stream to end: 0 if it
// ended cleanly, otherwise errno of the failure, or ETIMEDOUT.
int ConnectAndWaitForEnd(int fd, std::uint16_t port, int timeoutMs) {
  const sockaddr_in a = test::LoopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return errno;
  int result = ETIMEDOUT;
  WaitUntil([&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) return false;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    result = n == 0 ? 0 : n > 0 ? EBADMSG : errno;
    return true;
  }, timeoutMs);
  return result;
}

TEST_F(TServerFixture, WithNoDescriptorLeftClosesWhatItCannotAcceptAndGoesOn) {
  // The peers' sockets are made first: once the limit is down, none could be.
  const int peers[] = {::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0),
                       ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  ASSERT_GE(peers[0], 0);
  ASSERT_GE(peers[1], 0);
  {
    TNoDescriptorLeft limit;
    ASSERT_TRUE(limit.Lowered());
    for (const int peer : peers) {
      EXPECT_EQ(ConnectAndWaitForEnd(peer, FPort, 5000), 0)
          << "the listener closes the connection at once, in an orderly way";
    }
  }
  for (const int peer : peers) ::close(peer);
  EXPECT_EQ(Count("connect"), 0u) << "a dropped connection is never reported";

  TLoopbackClient next(FPort);
  ASSERT_TRUE(next.Connected());
  next.Send("served\n");
  EXPECT_TRUE(WaitUntil([&] { return Count("line served") == 1; }, 5000));
  EXPECT_EQ(Count("connect"), 1u);
  next.Close();
  EXPECT_TRUE(WaitUntil([&] { return FServer.ConnectionCount() == 0; }, 5000));
}

}  // namespace
}  // namespace vornapax::net
