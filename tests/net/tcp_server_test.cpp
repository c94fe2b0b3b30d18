// The listener on real loopback sockets: connection reports, stops and restarts, what it
// does with no descriptor or no memory left, and how it gives ended threads back.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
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

using test::TEnd;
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

// Connection threads run nicer than the thread that started the listener by the amount
// asked for, so that a busy listener leaves that thread (the window's) its turn.
TEST(TIdTCPServerNice, ConnectionThreadsRunNicerByTheAmountAsked) {
  for (const int asked : {0, 3}) {
    TIdTCPServer server;
    server.ConnectionNice = asked;
    std::atomic<int> seen{-100};
    server.OnConnect = [&](TIdContext&) {
      errno = 0;
      const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
      seen = errno == 0 ? nice : -200;
    };
    server.SetDefaultPort(0);
    server.SetActive(true);
    errno = 0;
    const int starter = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    ASSERT_EQ(errno, 0);
    TLoopbackClient peer(server.BoundPort());
    ASSERT_TRUE(WaitUntil([&] { return seen != -100; }, 5000)) << "asked " << asked;
    // A nice value stops at 19.
    EXPECT_EQ(seen, std::min(starter + asked, 19)) << "asked " << asked;
    errno = 0;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), starter)
        << "the starting thread keeps its own";
  }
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
    const bool dropped = ::getuid() != 0 ||
                         (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0);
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
    int failing;      // which start fails: 1 the IPv4 thread's, 2 the IPv6 thread's
    bool peerServed;  // a peer is connected through the IPv4 thread when it fails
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
  FServer.StartAcceptingThread = [](std::function<void()> run) {
    return std::thread(std::move(run));
  };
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
class TNoDescriptorLeft : public test::TDescriptorLimit {
 public:
  TNoDescriptorLeft() {
    if (const int lowestFree = LowestFreeDescriptor(); lowestFree > 0)
      Set(static_cast<rlim_t>(lowestFree));
  }
};

// Connects fd, a socket made beforehand, to 127.0.0.1:port and reads until the stream
// ends or a read has waited timeoutMs: the bytes and how the stream ended, or the
// connect's failure.
std::string ConnectAndReadToEnd(int fd, std::uint16_t port, int timeoutMs) {
  if (!test::ConnectSocket(fd, port, false, timeoutMs))
    return std::string("connect: ") + std::strerror(errno);
  std::string bytes;
  switch (test::ReadToEnd(fd, bytes)) {
    case test::TEnd::Clean:
      return bytes + "<end>";
    case test::TEnd::Reset:
      return bytes + "<reset>";
    case test::TEnd::TimedOut:
      return bytes + "<no end>";
  }
  return bytes;
}

TEST_F(TServerFixture, WithNoDescriptorLeftClosesWhatItCannotAcceptAndGoesOn) {
  // The peers' sockets are made first: once the limit is down, none could be.
  const int peers[] = {::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0),
                       ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  ASSERT_GE(peers[0], 0);
  ASSERT_GE(peers[1], 0);
  {
    TNoDescriptorLeft limit;
    ASSERT_TRUE(limit.IsSet());
    for (const int peer : peers) {
      EXPECT_EQ(ConnectAndReadToEnd(peer, FPort, 5000), "<end>")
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

// Connections end while the accepting thread sleeps with nothing else to do: their
// threads are joined and their stacks given back without any new peer to wake it, more
// of them than the pool keeps.
TEST_F(TServerFixture, EndedConnectionsGiveTheirThreadsAndStacksBackWhileTheListenerIsIdle) {
  constexpr std::size_t Peers = TThreadStacks::Kept + 44;
  const std::set<int> threads = ThreadIds();
  std::vector<std::unique_ptr<TLoopbackClient>> peers;
  for (std::size_t i = 0; i < Peers; ++i) peers.push_back(std::make_unique<TLoopbackClient>(FPort));
  ASSERT_TRUE(WaitUntil([&] { return FServer.ConnectionCount() == Peers; }, 20000));
  const TThreadStacks& stacks = FServer.Stacks();
  EXPECT_EQ(stacks.Mapped(), Peers) << "one stack per connection thread";
  EXPECT_EQ(stacks.Free(), 0u);

  peers.clear();
  ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == Peers; }, 20000));
  EXPECT_TRUE(WaitUntil([&] { return stacks.Free() == stacks.Mapped(); }, 10000))
      << "every thread joined: " << stacks.Free() << " of " << stacks.Mapped() << " free";
  EXPECT_EQ(stacks.Mapped(), TThreadStacks::Kept) << "the stacks beyond those kept are unmapped";
  EXPECT_TRUE(WaitUntil([&] { return ThreadsBesides(threads) == 0; }, 10000))
      << ThreadsBesides(threads) << " threads more than before";
  EXPECT_EQ(FServer.ConnectionCount(), 0u);
}

// An allocation that fails for one connection (the test's seam throws as the allocation
// would) closes that connection: its peer sees an orderly end, nothing is reported for
// it, no stack is lost, and the next peer is served.
TEST_F(TServerFixture, AConnectionWithNoMemoryForItIsClosedAndTheListenerGoesOn) {
  using TAllocation = TIdTCPServer::TAllocation;
  const struct {
    const char* name;
    TAllocation where;
  } cases[] = {
      {"its context", TAllocation::Context},
      {"its place in the set of connections", TAllocation::ConnectionSet},
  };
  for (const auto& c : cases) {
    FServer.SetActive(false);
    {
      std::lock_guard lock(FLock);
      FEvents.clear();
    }
    std::atomic<int> seen{0};
    FServer.BeforeAllocation = [&](TAllocation where) {
      if (where == c.where && ++seen == 2) throw std::bad_alloc();
    };
    FServer.SetActive(true);
    const std::uint16_t port = FServer.BoundPort();

    TLoopbackClient first(port);
    first.Send("one\n");
    ASSERT_TRUE(WaitUntil([&] { return Count("line one") == 1; }, 5000)) << c.name;
    TLoopbackClient second(port);
    second.ReadToEnd(5000);
    EXPECT_TRUE(second.EndOfStream()) << "closed: " << c.name;
    EXPECT_FALSE(second.WasReset()) << c.name;
    TLoopbackClient third(port);
    third.Send("three\n");
    EXPECT_TRUE(WaitUntil([&] { return Count("line three") == 1; }, 5000)) << c.name;
    EXPECT_EQ(Count("connect"), 2u) << "nothing reported for the closed one: " << c.name;

    first.Close();
    third.Close();
    EXPECT_TRUE(WaitUntil([&] { return Count("disconnect") == 2; }, 5000)) << c.name;
    const TThreadStacks& stacks = FServer.Stacks();
    EXPECT_TRUE(WaitUntil([&] { return stacks.Free() == stacks.Mapped(); }, 10000))
        << "every stack back: " << stacks.Free() << " of " << stacks.Mapped() << " free, "
        << c.name;
  }
  FServer.SetActive(false);
  FServer.BeforeAllocation = {};
}

// Lowers the soft descriptor limit so that exactly slots free descriptor numbers lie
// below the listener's bound, until the end of the scope.
class TSlotsLeft : public test::TDescriptorLimit {
 public:
  explicit TSlotsLeft(int slots) {
    const std::vector<bool> open = test::OpenDescriptorNumbers();
    for (rlim_t soft = 1; soft < Found() && Set(soft); ++soft) {
      int free = 0;
      for (int n = 0; n < TIdTCPServer::DescriptorBound(); ++n) {
        free += static_cast<std::size_t>(n) >= open.size() || !open[static_cast<std::size_t>(n)];
      }
      if (free == slots) return;
    }
    Restore();
  }
};

// Sockets for the peers, made before the limit goes down and moved to numbers far above
// it: they stay usable, and closing them frees no number that the listener could take.
std::vector<int> ParkedSockets(std::size_t count) {
  std::vector<int> parked;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 2048);
    ::close(fd);
    if (high < 0) break;
    parked.push_back(high);
  }
  return parked;
}

// Steady short exchanges from more peers at once than the listener has descriptors for:
// the peers beyond take their turn in the queue until a connection ends, instead of
// being accepted and closed at once, and every exchange is answered.
TEST_F(TServerFixture, MorePeersThanDescriptorsTakeTurnsAndAreAllAnswered) {
  constexpr int Slots = 2;
  constexpr std::size_t Peers = 6;
  constexpr std::size_t Rounds = 25;
  // The turns must come however slow this build is: a peer that waited the usual quarter
  // of a second without a turn would be turned away, which is another test's matter.
  FServer.SetActive(false);
  FServer.TurnAwayAfter = std::chrono::seconds(30);
  FServer.SetActive(true);
  FPort = FServer.BoundPort();
  FServer.OnExecute = [](TIdContext& c) {
    c.IOHandler().ReadLn();
    c.IOHandler().WriteLn("ok");
    c.IOHandler().Close();
  };
  test::TDescriptorLimit roomy;
  roomy.Set(std::max<rlim_t>(roomy.Found(), std::min<rlim_t>(roomy.Hard(), 4096)));
  const std::vector<int> parked = ParkedSockets(Peers * Rounds);
  ASSERT_EQ(parked.size(), Peers * Rounds) << "no room for the peers' sockets above 2048";

  std::atomic<std::size_t> answered{0};
  std::vector<std::string> wrong(Peers);
  {
    TSlotsLeft limit(Slots);
    ASSERT_TRUE(limit.IsSet());
    std::vector<std::thread> peers;
    for (std::size_t p = 0; p < Peers; ++p) {
      peers.emplace_back([&, p] {
        for (std::size_t r = 0; r < Rounds; ++r) {
          const int fd = parked[p * Rounds + r];
          std::string got;
          if (test::ConnectSocket(fd, FPort) && test::SendAll(fd, "hi\n")) test::ReadToEnd(fd, got);
          const int error = errno;
          ::close(fd);  // frees a number far above the limit
          if (got == "ok\r\n") {
            ++answered;
          } else if (wrong[p].empty()) {
            wrong[p] =
                "round " + std::to_string(r) + ": \"" + got + "\" (" + std::strerror(error) + ")";
          }
        }
      });
    }
    for (std::thread& peer : peers) peer.join();
  }
  roomy.Restore();
  EXPECT_EQ(answered.load(), Peers * Rounds);
  for (const std::string& w : wrong) EXPECT_EQ(w, "");
  EXPECT_TRUE(WaitUntil([&] { return Count("disconnect") == Peers * Rounds; }, 5000));
  EXPECT_EQ(Count("connect"), Peers * Rounds) << "each one was served and reported";
}

// The margins under each limit, and the maps and address space a thread takes unless
// it reuses a kept stack.
TThreadLimits Limits(std::initializer_list<std::pair<TUse TThreadLimits::*, TUse>> uses) {
  TThreadLimits limits;
  for (const auto& [field, use] : uses) limits.*field = use;
  return limits;
}

TEST(TThreadAllowance, LeavesEachLimitItsMargin) {
  constexpr std::size_t Stack = 320 * 1024;
  struct {
    const char* what;
    TThreadLimits limits;
    std::size_t freeStacks;
    long long expected;
  } const cases[] = {
      {"no limit", {}, 0, LLONG_MAX / 4},
      {"RLIMIT_NPROC 100, 40 in use: a quarter left",
       Limits({{&TThreadLimits::UserTasks, {100, 40}}}), 0, 35},
      {"pids.max 1000, 100 in use: 250 left", Limits({{&TThreadLimits::CgroupTasks, {1000, 100}}}),
       0, 650},
      {"threads-max far off: 256 left", Limits({{&TThreadLimits::SystemTasks, {200000, 1000}}}), 0,
       198744},
      {"the tightest limit counts",
       Limits({{&TThreadLimits::UserTasks, {100, 40}}, {&TThreadLimits::Pids, {32768, 32500}}}), 0,
       12},
      {"at the limit", Limits({{&TThreadLimits::CgroupTasks, {60, 60}}}), 0, 0},
      {"maps: two a thread, 1024 left", Limits({{&TThreadLimits::Maps, {65530, 60000}}}), 0, 2253},
      {"maps: kept stacks cost none", Limits({{&TThreadLimits::Maps, {65530, 60000}}}), 100, 2353},
      {"address space: a stack a thread, 1 GiB left",
       Limits({{&TThreadLimits::AddressSpace, {4LL << 30, 2LL << 30}}}), 0,
       (1LL << 30) / static_cast<long long>(Stack)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThreadAllowance(c.limits, Stack, c.freeStacks), c.expected) << c.what;
  }
}

// The limits as read here: a machine has limits on threads and maps, and what is in use
// of them is counted.
TEST(TThreadAllowance, ReadsTheSystemsLimits) {
  const TThreadLimits limits = TThreadLimits::Read();
  EXPECT_GT(limits.SystemTasks.Limit, 0);
  EXPECT_GT(limits.SystemTasks.Used, 0);
  EXPECT_GT(limits.Pids.Limit, 0);
  EXPECT_GT(limits.Maps.Limit, 0);
  EXPECT_GT(limits.Maps.Used, 10);
}

// Counting the maps is slow where they are many, so between counts the reading follows
// the stacks mapped and unmapped: threads started since the last count are not missed.
TEST(TThreadAllowance, TheMapsInUseFollowTheStacksMappedBetweenCounts) {
  const long long before = TThreadLimits::Read().Maps.Used;
  // What else the test's process maps meanwhile is little.
  const auto grownBy = [&](long long maps) {
    const long long grown = TThreadLimits::Read().Maps.Used - before;
    return grown >= maps && grown <= maps + 16;
  };
  constexpr std::size_t Stacks = TThreadStacks::Kept + 44;
  {
    TThreadStacks pool(64 * 1024);
    std::vector<void*> taken;
    for (std::size_t i = 0; i < Stacks; ++i) taken.push_back(pool.Take());
    ASSERT_EQ(std::count(taken.begin(), taken.end(), nullptr), 0);
    EXPECT_TRUE(grownBy(2 * static_cast<long long>(Stacks))) << "two maps a stack";
    for (void* stack : taken) pool.Give(stack);
    EXPECT_TRUE(grownBy(2 * static_cast<long long>(TThreadStacks::Kept)))
        << "those beyond the kept ones are unmapped";
  }
  EXPECT_TRUE(grownBy(0)) << "and the kept ones with the pool";
}

// A listener whose thread budget holds Threads connection threads, as a pids cgroup
// with that room left would, however many run (none while FNoRoom).
class TShortOfThreads : public TServerFixture {
 protected:
  static constexpr long long Threads = 2;
  void SetUp() override {
    FServer.ThreadBudget().ReadLimits = [this] {
      const auto running = static_cast<long long>(FServer.ConnectionCount());
      const long long room = FNoRoom ? 0 : Threads;
      return Limits({{&TThreadLimits::CgroupTasks, {400, 300 - room + running}}});
    };
    FServer.OnRefusing = [this](bool refusing) { Record(refusing ? "refusing" : "serving"); };
    TServerFixture::SetUp();
  }
  void TearDown() override { FServer.SetActive(false); }  // before FNoRoom goes

  std::atomic<bool> FNoRoom{false};  ///< others hold the threads it would have
};

// How a peer's connection ended, and how long after it was made.
struct TPeerEnd {
  TEnd End = TEnd::TimedOut;
  double Seconds = 0;
};
TPeerEnd WaitForEnd(int fd, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string bytes;
  const TEnd end = test::ReadToEnd(fd, bytes);
  return {bytes.empty() ? end : TEnd::Reset,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// Peers beyond the threads to be had hear an orderly end within about 250 ms and are
// not reported; the panel is told once; once a connection ends, the next peer is served.
TEST_F(TShortOfThreads, PeersBeyondTheThreadsAreClosedInOrderAndTheNextIsServedOnceOneEnds) {
  std::vector<std::unique_ptr<TLoopbackClient>> served;
  for (int i = 0; i < Threads; ++i) served.push_back(std::make_unique<TLoopbackClient>(FPort));
  ASSERT_TRUE(WaitUntil([&] { return Count("connect") == Threads; }, 5000));
  constexpr int Beyond = 3;
  std::vector<TPeerEnd> ends(Beyond);
  std::vector<std::thread> peers;
  for (int i = 0; i < Beyond; ++i) {
    peers.emplace_back([&, i] {
      const int fd = test::Connect(FPort);
      test::SendAll(fd, "GET / HTTP/1.0\r\n");  // unread bytes must not turn the end into a reset
      ends[static_cast<std::size_t>(i)] = WaitForEnd(fd, 3000);
      ::close(fd);
    });
  }
  for (std::thread& peer : peers) peer.join();
  for (const TPeerEnd& end : ends) {
    EXPECT_EQ(end.End, TEnd::Clean);
    EXPECT_LT(end.Seconds, 0.6);
  }
  EXPECT_EQ(Count("connect"), static_cast<std::size_t>(Threads)) << "no report for those closed";
  EXPECT_EQ(Count("refusing"), 1u);

  served.front().reset();
  ASSERT_TRUE(WaitUntil([&] { return Count("disconnect") == 1; }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return Count("serving") == 1; }, 2000)) << "the panel is cleared";
  TLoopbackClient next(FPort);
  EXPECT_TRUE(WaitUntil([&] { return Count("connect") == Threads + 1; }, 2000))
      << "the next peer is served";
}

// Threads that can be had again while no peer comes or goes (others gave theirs back):
// the listener tells by itself that it serves again, and serves the next peer.
TEST_F(TShortOfThreads, ItTellsItServesAgainOnceThreadsCanBeHadWithNoPeerComingOrGoing) {
  FNoRoom = true;
  const int fd = test::Connect(FPort);
  EXPECT_EQ(WaitForEnd(fd, 3000).End, TEnd::Clean);
  ::close(fd);
  ASSERT_TRUE(WaitUntil([&] { return Count("refusing") == 1; }, 2000));
  // Long enough for it to have looked once more, found no room and gone to sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FNoRoom = false;
  EXPECT_TRUE(WaitUntil([&] { return Count("serving") == 1; }, 2000));
  TLoopbackClient next(FPort);
  EXPECT_TRUE(WaitUntil([&] { return Count("connect") == 1; }, 2000));
}

// A stop or a restart while peers wait for a thread ends each in order, unreported: the
// one taken and held, and those still in the system's queue (the socket's close would
// reset them). After a restart the next peer is served.
TEST_F(TShortOfThreads, AStopOrRestartEndsEveryWaitingPeerInOrder) {
  const struct {
    const char* name;
    bool restart;
  } cases[] = {{"a stop", false}, {"a restart on the same port", true}};
  for (const auto& c : cases) {
    FServer.SetDefaultPort(FPort);
    FServer.SetActive(true);
    {
      std::lock_guard lock(FLock);
      FEvents.clear();
    }
    std::vector<std::unique_ptr<TLoopbackClient>> served;
    for (int i = 0; i < Threads; ++i) served.push_back(std::make_unique<TLoopbackClient>(FPort));
    ASSERT_TRUE(WaitUntil([&] { return Count("connect") == Threads; }, 5000)) << c.name;
    // The first is taken and finds no thread; the listener takes no more, so the others
    // stay queued. All before the turn-away's 250 ms are up.
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
      waiting.push_back(test::Connect(FPort));
      test::SendAll(waiting.back(), "GET / HTTP/1.0\r\n");  // unread: a careless close resets
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    FServer.SetActive(false);
    if (c.restart) FServer.SetActive(true);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      EXPECT_EQ(WaitForEnd(waiting[i], 3000).End, TEnd::Clean) << c.name << ", peer " << i;
      ::close(waiting[i]);
    }
    EXPECT_EQ(Count("connect"), static_cast<std::size_t>(Threads)) << "none reported: " << c.name;
    EXPECT_EQ(Count("disconnect"), static_cast<std::size_t>(Threads)) << c.name;
    if (c.restart) {
      TLoopbackClient next(FPort);
      EXPECT_TRUE(WaitUntil([&] { return Count("connect") == Threads + 1; }, 2000))
          << "served after the restart";
    }
    FServer.SetActive(false);
  }
}

}  // namespace
}  // namespace vornapax::net
