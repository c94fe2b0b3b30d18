#include "platform/net/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/net/socket_error.h"

namespace vornapax::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int AcceptCheckMs = 250;  // how often an idle accepting thread tidies up
constexpr auto StopCheck = std::chrono::milliseconds(500);
// A starved accepting thread (no descriptor, thread or memory for the next connection)
// looks again this often even when no connection ends; when it has been starved for
// TurnAwayAfter without starting a connection, it closes the ones waiting for it, so
// that their peers hear an orderly end instead of waiting with nothing to come.
constexpr int StarvedCheckMs = 50;

TSocket BindListening(int family, std::uint16_t port) {
  // Non-blocking, so that the accepting thread can empty the queue and then wait in poll;
  // the sockets it accepts are blocking all the same.
  TSocket socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) {
    if (family == AF_INET6 && errno == EAFNOSUPPORT) return TSocket();  // no IPv6 here
    throw EIdCouldNotBindSocket(errno);
  }
  const int on = 1;
  // Rebinding a port whose earlier connections still sit in TIME_WAIT must work right
  // after serving; Linux still refuses a port that another socket listens on.
  ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound;
  if (family == AF_INET6) {
    ::setsockopt(socket.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    bound = ::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    bound = ::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(socket.Fd(), TIdTCPServer::ListenQueue) != 0) {
    throw EIdCouldNotBindSocket(errno);
  }
  return socket;
}

// Descriptors the listener leaves to the rest of the program: the window system, the
// probes, and every thread that Qt starts, which cannot run without descriptors of its
// own (GLib ends the program when one finds none).
constexpr long long DescriptorReserve = 32;

// The descriptor an accepting thread holds back for when no other is left (see TurnAway).
TSocket OpenSpare() { return TSocket(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

TSocket OpenWake() {
  TSocket wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  return wake;
}

void Signal(const TSocket& wake) noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake.Fd(), &one, sizeof one);
}

void Drain(const TSocket& wake) noexcept {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(wake.Fd(), &count, sizeof count);
}

// Whether a connection waits in the listening socket's queue.
bool Pending(int listenFd) noexcept {
  pollfd p{listenFd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// How many connections wait in the listening socket's queue (Linux tells a listening
// socket's queue in tcpi_unacked).
unsigned Queued(int listenFd) noexcept {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(listenFd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return Pending(listenFd) ? 1 : 0;
  }
  return info.tcpi_unacked;
}

// Whether the next descriptor the process opens would be one the listener may take for
// a connection: the lowest free number, seen by opening it for a moment.
bool RoomForOne(const TSocket& spare) noexcept {
  const int probe = spare.Valid() ? ::fcntl(spare.Fd(), F_DUPFD_CLOEXEC, 0)
                                  : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) return false;
  ::close(probe);
  return probe < TIdTCPServer::DescriptorBound();
}

// Ends a connection that gets no thread, before its descriptor is closed: its peer hears
// an orderly end. The end goes first, then what the peer sent is dropped, since closing
// a socket with unread bytes would answer with a reset.
void EndUnserved(int fd) noexcept {
  ::shutdown(fd, SHUT_WR);
  char chunk[4096];
  for (int reads = 0; reads < 16 && ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0; ++reads) {
  }
}

// Closes the connections that wait in the queue now, no more (their peers may come back
// at once), each as it is accepted: its peer hears an orderly end, and nothing else of
// it happens here. With no descriptor left at all, the spare is given up for a moment to
// accept each one, and taken again. How many it closed.
unsigned TurnAway(int listenFd, TSocket& spare) noexcept {
  unsigned closed = 0;
  for (unsigned n = Queued(listenFd); n > 0; --n) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spare.Valid()) {
      spare.Close();
      fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      spare = OpenSpare();  // if another thread took the number, the loop takes one later
    }
    if (fd < 0) break;
    EndUnserved(fd);
    ::close(fd);
    ++closed;
  }
  return closed;
}

// OnStopBegin now, OnStopEnd when it goes, by a return or an exception.
class TStopHooks {
 public:
  TStopHooks(const std::function<void()>& begin, const std::function<void()>& end) : FEnd(end) {
    if (begin) begin();
  }
  ~TStopHooks() {
    if (FEnd) FEnd();
  }
  TStopHooks(const TStopHooks&) = delete;
  TStopHooks& operator=(const TStopHooks&) = delete;

 private:
  const std::function<void()>& FEnd;
};

std::uint16_t LocalPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

}  // namespace

int TIdTCPServer::DescriptorBound() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
  const auto soft = static_cast<long long>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
  return static_cast<int>(std::max(soft - DescriptorReserve, soft * 3 / 4));
}

TIdContext::TIdContext(TIdTCPServer& server, TSocket socket, const sockaddr_storage& peer,
                       std::int64_t acceptedAt)
    : FServer(server),
      FIOHandler(std::move(socket), server.OnFlush, server.OnFlushNoWait),
      FPeer(peer),
      FAcceptedAt(acceptedAt) {
  FLive.fetch_add(1, std::memory_order_relaxed);
}

std::string TIdContext::PeerAddress() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (FPeer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(FPeer);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    return std::string("[") + text + "]:" + std::to_string(ntohs(a.sin6_port));
  }
  const auto& a = reinterpret_cast<const sockaddr_in&>(FPeer);
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

TIdTCPServer::~TIdTCPServer() { Stop(); }

void TIdTCPServer::SetActive(bool active) {
  if (active) {
    Start();
  } else {
    Stop();
  }
}

std::size_t TIdTCPServer::ConnectionCount() const {
  std::lock_guard lock(FLock);
  return FContexts.size();
}

void TIdTCPServer::Start() {
  if (FActive) return;
  std::vector<TSocket> sockets;
  const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(FDefaultPort) & 0xFFFFu);
  sockets.push_back(BindListening(AF_INET, port));
  // With port 0 the system picks one for IPv4, and IPv6 takes the same.
  const std::uint16_t bound = LocalPort(sockets.front().Fd());
  if (TSocket v6 = BindListening(AF_INET6, bound); v6.Valid()) sockets.push_back(std::move(v6));

  FStopping = false;
  FBoundPort = bound;
  // The connection threads' nice value, from this thread's, once for the whole run.
  FConnectionPriority.reset();
  if (ConnectionNice != 0) {
    errno = 0;
    const int starter = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0) FConnectionPriority = starter + ConnectionNice;
  }
  // Active from here on, so that a failure below is undone by the whole stop: once the
  // first accepting thread runs, connections and their threads may already be there.
  FActive = true;
  try {
    // Every element is in place before a thread is handed its own: the vector does not
    // move them again until Stop has joined the threads.
    for (TSocket& socket : sockets) {
      FListening.push_back({std::move(socket), OpenSpare(), OpenWake(), {}});
    }
    for (TListening& listening : FListening) {
      listening.Thread = StartAcceptingThread([this, &listening] { AcceptLoop(listening); });
    }
  } catch (...) {
    Stop();
    throw EIdCouldNotBindSocket();
  }
}

void TIdTCPServer::Stop() {
  if (!FActive) return;
  const TStopHooks hooks(OnStopBegin, OnStopEnd);
  FStopping = true;
  for (TListening& listening : FListening) Signal(listening.Wake);  // wakes its poll at once
  for (TListening& listening : FListening) {
    // It ends what it holds and what waits in the queue in order, and then returns.
    if (listening.Thread.joinable()) listening.Thread.join();  // none after a failed start
    // What came since is reset now, not at the end of the stop. A shutdown, not only the
    // close below: a process forked meanwhile holds the socket too, and would keep it
    // listening on the port that a restart binds again.
    ::shutdown(listening.Socket.Fd(), SHUT_RDWR);
  }
  {
    std::unique_lock lock(FLock);
    // Shutdown, not close, is what wakes a thread blocked in a read or write; each
    // connection thread closes its own descriptor after it has left this set, so no
    // descriptor number here can belong to another socket by now.
    for (TIdContext* context : FContexts) context->IOHandler().Shutdown();
    while (!FContexts.empty()) FAllEnded.wait_for(lock, StopCheck);
  }
  ReapFinished(true);
  // Only now: a connection thread that ends wakes the accepting threads through theirs.
  FListening.clear();  // closes the listening sockets, the spares and the eventfds
  FActive = false;
}

void TIdTCPServer::AcceptLoop(TListening& listening) noexcept {
  const int listenFd = listening.Socket.Fd();
  TSocket& spare = listening.Spare;  // this thread's own: no lock needed
  // Starting a thread costs far more than accepting, so the queue is emptied before
  // each thread is started: a burst of peers is taken off the system's queue as fast as
  // it arrives, and a full queue would lose connections (see ListenQueue).
  TAccepted accepted;
  // Starved: the last connection taken used the last descriptor the listener may have,
  // or none was left, or no thread or memory was to be had (or the thread budget has
  // none). Then the connections already taken are started, and the rest stay in the
  // system's queue until a connection ends (they are short) instead of each being
  // accepted and closed at once, which would have its peer come back at once, and so on
  // without end.
  bool starved = false;
  bool waiting = false;       // starved since the last start
  Clock::time_point since{};  // when that began, or the last turn-away
  while (!FStopping) {
    if (!spare.Valid()) spare = OpenSpare();  // none could be had when it was last given up
    if (!starved) starved = TakeQueued(listenFd, spare, accepted);
    if (FStopping) break;
    if (!accepted.empty()) {
      const TStart started = StartConnection(accepted.front());
      if (started != TStart::NoThread) {
        accepted.pop_front();
        if (started == TStart::Started) waiting = false;
        continue;
      }
      starved = true;  // it stays first, for the next try
    }
    if (!starved) {
      WaitIdle(listening);
      continue;
    }
    if (!waiting) {
      waiting = true;
      since = Clock::now();
    }
    WaitStarved(listening);
    if (FStopping) break;
    // The first connection held gets its try here: a start is the only sure sign that a
    // thread can be had again, and without one the turn-away below must not wait.
    if (!accepted.empty()) {
      const TStart started = StartConnection(accepted.front());
      if (started != TStart::NoThread) {
        accepted.pop_front();
        if (started == TStart::Started) waiting = false;
        starved = !RoomForOne(spare);
        continue;
      }
    }
    starved = !accepted.empty() || !RoomForOne(spare);
    if (!starved) {
      // An accept holds a descriptor for a moment even when nothing is pending, and
      // that could be the one that the other accepting thread needs.
      if (accepted.empty() && !Pending(listenFd)) WaitIdle(listening);
      continue;
    }
    // A connection held for TurnAwayAfter without a thread is closed; so is the queue once
    // the thread has been starved that long without starting one.
    const Clock::time_point now = Clock::now();
    bool turned = false;
    while (!accepted.empty() && now - accepted.front()->FTaken >= TurnAwayAfter) {
      EndUnserved(accepted.front()->IOHandler().Fd());
      accepted.pop_front();
      turned = true;
    }
    if (now - since >= TurnAwayAfter) {
      turned = TurnAway(listenFd, spare) > 0 || turned;
      since = now;
    }
    if (turned) SetRefusing(listening, true);
  }
  // Stopped: what was taken and not started is closed with accepted, in order, and so
  // is what waits in the system's queue now (no more: peers may come without end), which
  // the stop's close of the socket would reset.
  for (const std::unique_ptr<TIdContext>& context : accepted) {
    EndUnserved(context->IOHandler().Fd());
  }
  TurnAway(listenFd, spare);
  SetRefusing(listening, false);
}

bool TIdTCPServer::ThreadRoom() noexcept {
  std::size_t running;
  {
    std::lock_guard lock(FLock);
    running = FContexts.size();
  }
  return FBudget.Room(running, FStacks.Free());
}

void TIdTCPServer::SetRefusing(TListening& listening, bool refusing) noexcept {
  if (listening.Refusing == refusing) return;
  listening.Refusing = refusing;
  std::lock_guard lock(FRefusingLock);
  FRefusingThreads += refusing ? 1 : -1;
  // The first thread to refuse, or the last to serve again, tells it.
  if (FRefusingThreads != (refusing ? 1 : 0) || !OnRefusing) return;
  try {
    OnRefusing(refusing);
  } catch (...) {
  }
}

bool TIdTCPServer::TakeQueued(int listenFd, const TSocket& spare, TAccepted& accepted) noexcept {
  const int bound = DescriptorBound();
  while (!FStopping) {  // a flood of peers would keep it here
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    const std::int64_t acceptedAt = NowMsecs();
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors (Linux says so even when nothing is pending) or memory.
      return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    }
    TSocket socket(fd);
    // Descriptors are handed out lowest number first: this one is the lowest free. One
    // in the reserve (another thread took the numbers below meanwhile) is closed at once.
    if (fd >= bound) return true;
    try {
      if (BeforeAllocation) BeforeAllocation(TAllocation::Context);
      accepted.push_back(
          std::unique_ptr<TIdContext>(new TIdContext(*this, std::move(socket), peer, acceptedAt)));
      accepted.back()->FNumber = FAccepted.fetch_add(1, std::memory_order_relaxed) + 1;
    } catch (...) {
      // No memory for it: the connection is closed at once, its peer sees an orderly
      // end, and nothing else of it happens here.
    }
    // The next one would be in the reserve. The number after this one does not tell:
    // the lowest free number can be a gap that a connection left below numbers in use.
    if (bound != INT_MAX && !RoomForOne(spare)) return true;
  }
  return false;
}

void TIdTCPServer::WaitIdle(TListening& listening) noexcept {
  // A stop wakes this poll at once. With ended threads still to be joined, a spare
  // still to be had, or while it refuses, it looks again every 250 ms; otherwise it
  // sleeps until a connection comes or one ends (which wakes it through its eventfd), so
  // that an idle listener costs nothing. A timed-out or woken poll goes back to poll: an
  // accept that finds nothing costs the system a socket made and thrown away.
  for (;;) {
    // Looked at before every poll: a stop that came since the last one may have been
    // drained with an ended connection's wake-up (its flag is set before its wake-up).
    if (FStopping) return;
    // Turned away since it last served: it serves again once a thread and a descriptor
    // can be had, which every connection that ends may bring (so each one wakes it), and
    // so may the rest of the system, which wakes nobody (the limits read as its last
    // connection ended may still have counted the threads just ended).
    if (listening.Refusing && ThreadRoom() && RoomForOne(listening.Spare)) {
      SetRefusing(listening, false);
    }
    bool tidy;
    {
      std::lock_guard lock(FLock);
      tidy = FEnded != nullptr;
      listening.Sleep = tidy                 ? TListening::TSleep::Awake
                        : listening.Refusing ? TListening::TSleep::Starved
                                             : TListening::TSleep::Idle;
    }
    tidy = tidy || !listening.Spare.Valid() || listening.Refusing;
    pollfd p[] = {{listening.Socket.Fd(), POLLIN, 0}, {listening.Wake.Fd(), POLLIN, 0}};
    const int ready = ::poll(p, 2, tidy ? AcceptCheckMs : -1);
    {
      std::lock_guard lock(FLock);
      listening.Sleep = TListening::TSleep::Awake;
    }
    if (ready > 0 && p[0].revents != 0) return;
    if (p[1].revents != 0) Drain(listening.Wake);
    ReapFinished(false);
    if (!listening.Spare.Valid()) return;  // the accepting loop takes one again
  }
}

void TIdTCPServer::WaitStarved(TListening& listening) noexcept {
  {
    std::lock_guard lock(FLock);
    listening.Sleep = TListening::TSleep::Starved;  // every connection that ends wakes it
  }
  // Not woken by connections that come: they wait in the queue. A stop shuts the
  // socket down, which the poll reports all the same.
  pollfd p[] = {{listening.Socket.Fd(), 0, 0}, {listening.Wake.Fd(), POLLIN, 0}};
  ::poll(p, 2, StarvedCheckMs);
  {
    std::lock_guard lock(FLock);
    listening.Sleep = TListening::TSleep::Awake;
  }
  if (p[1].revents != 0) Drain(listening.Wake);
  ReapFinished(false);
}

TIdTCPServer::TStart TIdTCPServer::StartConnection(std::unique_ptr<TIdContext>& context) noexcept {
  ReapFinished(false);
  if (!ThreadRoom()) return TStart::NoThread;
  void* stack = FStacks.Take();
  if (stack == nullptr) {  // no memory or map for a stack
    FBudget.Failed();
    return TStart::NoThread;
  }
  context->FStack = stack;
  try {
    if (BeforeAllocation) BeforeAllocation(TAllocation::ConnectionSet);
    std::lock_guard lock(FLock);
    FContexts.insert(context.get());
  } catch (...) {
    // No memory for its place in the set: the connection is closed (its peer sees an
    // orderly end, nothing is reported) and its stack goes back.
    FStacks.Give(stack);
    context.reset();
    return TStart::Dropped;
  }
  pthread_attr_t attributes;
  int failed = pthread_attr_init(&attributes);
  pthread_t thread;
  if (failed == 0) {
    pthread_attr_setstack(&attributes, stack, FStacks.Size());
    failed = pthread_create(&thread, &attributes, &ConnectionMain, context.get());
    pthread_attr_destroy(&attributes);
  }
  if (failed != 0) {  // no thread to be had: the connection waits for the next try
    FBudget.Failed();
    {
      std::lock_guard lock(FLock);
      FContexts.erase(context.get());
    }
    context->FStack = nullptr;
    FStacks.Give(stack);
    return TStart::NoThread;
  }
  context.release();  // the thread's own now
  return TStart::Started;
}

void* TIdTCPServer::ConnectionMain(void* raw) noexcept {
  std::unique_ptr<TIdContext> context(static_cast<TIdContext*>(raw));
  TIdTCPServer& server = context->FServer;
  if (server.FConnectionPriority) {
    // On Linux a nice value is a thread's own.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), *server.FConnectionPriority);
  }
  server.RunConnection(*context);
  const unsigned wake = server.LeaveSet(*context);
  // The context is the thread's own; its descriptor goes only now, after the connection
  // has left the set that a stop shuts down.
  context.reset();
  // Then the accepting threads that wait for a connection to end hear of it: a
  // descriptor and a thread are free again. Past LeaveSet a stop may find the set empty,
  // but it joins this thread before it closes their eventfds, so they are still there.
  server.WakeAccepting(wake);
  return nullptr;
}

void TIdTCPServer::RunConnection(TIdContext& context) noexcept {
  // A failure inside a connection ends it quietly; the disconnect report is its trace.
  try {
    if (OnConnect) OnConnect(context);
    do {
      if (OnExecute) OnExecute(context);
    } while (context.IOHandler().CheckConnected());
  } catch (...) {
  }
  try {
    if (OnDisconnect) OnDisconnect(context);
  } catch (...) {
  }
  // Before the connection leaves the set, whose emptiness tells a stop that every
  // report has been handed over.
  try {
    if (OnFlushNoWait) OnFlushNoWait();
  } catch (...) {
  }
}

unsigned TIdTCPServer::LeaveSet(TIdContext& context) noexcept {
  // Listing the thread cannot fail: its record was made with the connection.
  TEndedThread* ended = context.FRecord.release();
  ended->Thread = pthread_self();
  ended->Stack = context.FStack;
  std::lock_guard lock(FLock);
  FContexts.erase(&context);
  bool reaper = FEnded == nullptr;  // the first to be joined: an idle thread is woken for it
  ended->Next = FEnded;
  FEnded = ended;
  if (FContexts.empty()) FAllEnded.notify_all();
  unsigned wake = 0;
  for (std::size_t i = 0; i < FListening.size(); ++i) {
    TListening::TSleep& sleep = FListening[i].Sleep;
    if (sleep == TListening::TSleep::Idle && reaper) {
      reaper = false;
    } else if (sleep != TListening::TSleep::Starved) {
      continue;
    }
    sleep = TListening::TSleep::Awake;  // one wake-up is enough: it looks at everything
    wake |= 1u << i;
  }
  return wake;
}

void TIdTCPServer::WakeAccepting(unsigned which) const noexcept {
  for (std::size_t i = 0; i < FListening.size(); ++i) {
    if ((which & (1u << i)) != 0) Signal(FListening[i].Wake);
  }
}

void TIdTCPServer::ReapFinished(bool wait) noexcept {
  TEndedThread* ended;
  {
    std::lock_guard lock(FLock);
    ended = std::exchange(FEnded, nullptr);
  }
  // Each accepting thread joins only what it took out of the list, so no thread is
  // joined twice. A thread that has not quite ended yet goes back for the next time.
  TEndedThread* left = nullptr;
  TEndedThread** leftEnd = &left;
  while (ended != nullptr) {
    TEndedThread* next = ended->Next;
    const int joined =
        wait ? pthread_join(ended->Thread, nullptr) : pthread_tryjoin_np(ended->Thread, nullptr);
    if (joined == 0) {
      FStacks.Give(ended->Stack);
      delete ended;
    } else {
      ended->Next = nullptr;
      *leftEnd = ended;
      leftEnd = &ended->Next;
    }
    ended = next;
  }
  if (left == nullptr) return;
  std::lock_guard lock(FLock);
  *leftEnd = FEnded;
  FEnded = left;
}

}  // namespace vornapax::net
