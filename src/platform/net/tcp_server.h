// The listener: blocking POSIX sockets, one accepting thread per listening socket
// (IPv4 and IPv6) and one thread per connection, on stacks kept for the next threads;
// no limit on connections but the descriptors, threads and memory maps left to the
// rest of the program and the system.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/net/io_handler.h"
#include "platform/net/socket.h"
#include "platform/net/thread_budget.h"
#include "platform/net/thread_stacks.h"

namespace vornapax::net {

class TIdTCPServer;

/// The record of a connection thread that has ended, for the join that gives its stack
/// back. It is made with the connection, so that listing it when the thread ends cannot
/// fail.
struct TEndedThread {
  pthread_t Thread{};
  void* Stack = nullptr;
  TEndedThread* Next = nullptr;
};

/// What the listener hands to every handler of one connection.
class TIdContext {
 public:
  TIdIOHandler& IOHandler() noexcept { return FIOHandler; }
  /// The peer's address and port: "127.0.0.1:50514" or "[::1]:50514".
  std::string PeerAddress() const;
  /// The connection's number: the listener counts the connections it accepts from 1,
  /// over its whole life (a restart goes on counting).
  std::uint64_t Number() const noexcept { return FNumber; }
  /// When it was accepted, in milliseconds since the epoch (NowMsecs).
  std::int64_t AcceptedAt() const noexcept { return FAcceptedAt; }
  /// How many contexts exist in the process: one per connection accepted and not yet
  /// ended, whether its thread runs or it still waits for one.
  static std::size_t Live() noexcept { return FLive.load(std::memory_order_relaxed); }

  ~TIdContext() { FLive.fetch_sub(1, std::memory_order_relaxed); }
  TIdContext(const TIdContext&) = delete;
  TIdContext& operator=(const TIdContext&) = delete;

 private:
  friend class TIdTCPServer;
  TIdContext(TIdTCPServer& server, TSocket socket, const sockaddr_storage& peer,
             std::int64_t acceptedAt);

  static inline std::atomic<std::size_t> FLive{0};

  TIdTCPServer& FServer;
  TIdIOHandler FIOHandler;
  sockaddr_storage FPeer;
  std::uint64_t FNumber = 0;
  std::int64_t FAcceptedAt;
  std::chrono::steady_clock::time_point FTaken = std::chrono::steady_clock::now();
  void* FStack = nullptr;  // the thread's, handed back once the thread is joined
  std::unique_ptr<TEndedThread> FRecord = std::make_unique<TEndedThread>();
};

class TIdTCPServer {
 public:
  using TContextEvent = std::function<void(TIdContext& AContext)>;

  /// The backlog asked for each listening socket: the deepest the system allows, as
  /// listen() cuts it down to the system's limit (net.core.somaxconn on Linux). A full
  /// queue on Linux drops a connection silently while its peer believes it is connected:
  /// a peer with nothing to send never learns otherwise, and the others wait a second
  /// for the retransmission.
  static constexpr int ListenQueue = std::numeric_limits<int>::max();
  /// Small stacks, so that thousands of connection threads fit.
  static constexpr std::size_t ConnectionStackSize = 256 * 1024;
  /// How much nicer than the thread that started the listener the connection threads
  /// run (added to their nice value), so that a busy listener leaves that thread its
  /// turn: the window's. Set before the first start.
  int ConnectionNice = 0;
  /// How long a connection taken off the queue, and the queue itself, wait for a thread
  /// or a descriptor before they are closed in order (their peers read an end). Set
  /// before a start; only a test that must never see a peer turned away changes it.
  std::chrono::milliseconds TurnAwayAfter{250};

  // Bound before the first start and not changed while active: the threads read them.
  TContextEvent OnConnect;
  TContextEvent OnExecute;  ///< run again and again while the connection lives
  TContextEvent OnDisconnect;
  /// On a connection's thread, before each step of its I/O handler that its peer can
  /// see: a write, a close (see TIdIOHandler).
  std::function<void()> OnFlush;
  /// On a connection's thread, before a read that waits for the peer (see
  /// TIdIOHandler), and once after the disconnect report, before the connection leaves
  /// the set of open connections: nothing it does after that can be seen.
  std::function<void()> OnFlushNoWait;
  /// On the thread that stops the listener: before a stop begins and once it has ended.
  /// A stop waits for the connection threads (also the one inside a start that fails
  /// after its first accepting thread began), so a connection thread must not wait for
  /// the stopping thread meanwhile; the window binds these to its hand-over. Nothing is
  /// called when the listener is already stopped.
  std::function<void()> OnStopBegin;
  std::function<void()> OnStopEnd;
  /// On an accepting thread: true when the listener begins to turn connections away for
  /// want of descriptors or threads, false once it could serve the next one again. Called
  /// once a change, never for a state the last call told already; it must not wait for
  /// the thread that stops the listener.
  std::function<void(bool refusing)> OnRefusing;
  /// Starts one accepting thread. Only a test puts another start here, one that fails as
  /// the system's would when it has no thread to give.
  std::function<std::thread(std::function<void()> run)> StartAcceptingThread =
      [](std::function<void()> run) { return std::thread(std::move(run)); };
  /// Where the listener allocates for a connection it has accepted: its context (made as
  /// it is taken off the queue) and its place in the set of open connections.
  enum class TAllocation { Context, ConnectionSet };
  /// Runs on the accepting thread right before each of those allocations. Only a test
  /// puts something here: one that throws std::bad_alloc, as the allocation would with no
  /// memory left.
  std::function<void(TAllocation where)> BeforeAllocation;

  TIdTCPServer() = default;
  ~TIdTCPServer();  ///< stops the listener first
  TIdTCPServer(const TIdTCPServer&) = delete;
  TIdTCPServer& operator=(const TIdTCPServer&) = delete;

  std::int32_t DefaultPort() const noexcept { return FDefaultPort; }
  /// The next start binds the low 16 bits of port; 0 lets the system choose.
  void SetDefaultPort(std::int32_t port) noexcept { FDefaultPort = port; }

  bool Active() const noexcept { return FActive; }
  /// true: binds 0.0.0.0 and, where the system has IPv6, [::] on the same port, or
  /// throws EIdCouldNotBindSocket; also when an accepting thread cannot be started, after
  /// a stop of what had started. false: stops accepting, shuts every connection down
  /// and returns once every connection thread has ended. Both do nothing when the
  /// listener is already in that state.
  void SetActive(bool active);

  /// The port the listening sockets hold (the one the system chose for port 0).
  std::uint16_t BoundPort() const noexcept { return FBoundPort; }
  std::size_t ConnectionCount() const;
  /// The connection threads' stacks: how many are mapped, how many are free.
  const TThreadStacks& Stacks() const noexcept { return FStacks; }
  /// How many connection threads may run under the system's limits.
  TThreadBudget& ThreadBudget() noexcept { return FBudget; }

  /// The lowest descriptor number that the listener does not take for a connection under
  /// the process's limit now: the numbers from here up are left to the rest of the
  /// program.
  static int DescriptorBound() noexcept;

 private:
  struct TListening {
    TSocket Socket;
    TSocket Spare;  ///< a descriptor on /dev/null, held back for when none is left
    TSocket Wake;   ///< an eventfd in the thread's poll: a stop, or a connection that ended
    std::thread Thread;
    /// Guarded by FLock: how the thread waits, and so which connection that ends wakes it
    /// through Wake: when idle, the one that lists the first ended thread to join (one
    /// idle accepting thread is enough for that); when starved, each one.
    enum class TSleep : unsigned char { Awake, Idle, Starved } Sleep = TSleep::Awake;
    bool Refusing = false;  ///< this thread's own: it turned connections away since it served
  };
  enum class TStart { Started, Dropped, NoThread };
  using TAccepted = std::deque<std::unique_ptr<TIdContext>>;

  void Start();
  void Stop();
  void AcceptLoop(TListening& listening) noexcept;
  // Takes the waiting connections; true when it stopped for want of descriptors or memory.
  bool TakeQueued(int listenFd, const TSocket& spare, TAccepted& accepted) noexcept;
  void WaitIdle(TListening& listening) noexcept;     // until a connection or a stop
  void WaitStarved(TListening& listening) noexcept;  // until a connection ends, or a while
  TStart StartConnection(std::unique_ptr<TIdContext>& context) noexcept;
  static void* ConnectionMain(void* context) noexcept;
  void RunConnection(TIdContext& context) noexcept;
  // Takes the context out of the set; the accepting threads to wake, as a bit mask.
  unsigned LeaveSet(TIdContext& context) noexcept;
  void WakeAccepting(unsigned which) const noexcept;
  bool ThreadRoom() noexcept;  // whether the budget lets one more connection thread start
  void SetRefusing(TListening& listening, bool refusing) noexcept;
  void ReapFinished(bool wait) noexcept;  // joins the threads that have left the set

  std::int32_t FDefaultPort = 0;
  std::uint16_t FBoundPort = 0;
  bool FActive = false;
  std::optional<int> FConnectionPriority;  // the connection threads' nice value, if set
  std::atomic<bool> FStopping{false};
  std::atomic<std::uint64_t> FAccepted{0};  // connections accepted over the listener's life
  // Not changed from the start until the stop has joined every thread: connection threads
  // read it to wake the accepting threads.
  std::vector<TListening> FListening;

  // Connection threads stay joinable: a stack of our own can be used again only once
  // its thread is joined. An ended thread lists itself in FEnded; the accepting threads
  // join the ones listed, without waiting, before each new thread and whenever they
  // wake, and the stop joins the rest. An accepting thread that sleeps with nothing
  // listed is woken by the first connection that ends; one that finds a thread not
  // quite ended yet looks again every 250 ms.
  TThreadStacks FStacks{ConnectionStackSize};
  TThreadBudget FBudget{FStacks.Size()};
  // Serialises the changes of FRefusingThreads and the OnRefusing calls they make, so
  // that the calls come in the order of the changes.
  std::mutex FRefusingLock;
  int FRefusingThreads = 0;  // accepting threads with Refusing set

  // Guards the open connections, the threads that have left them and are not joined yet,
  // and each accepting thread's Sleep.
  mutable std::mutex FLock;
  std::condition_variable FAllEnded;
  std::unordered_set<TIdContext*> FContexts;
  TEndedThread* FEnded = nullptr;  // a list through Next
};

}  // namespace vornapax::net
