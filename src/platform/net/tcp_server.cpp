#include "platform/net/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

#include "platform/net/socket_error.h"

namespace vornapax::net {

namespace {

constexpr int AcceptCheckMs = 250;      // how often an idle accepting thread tidies up
constexpr auto StopCheck = std::chrono::milliseconds(500);
constexpr auto DescriptorBackOff = std::chrono::milliseconds(50);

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
// own (GLib ends the program when one finds none). A connection that would leave fewer
// is dropped like one that cannot be accepted.
constexpr long long DescriptorReserve = 32;

bool LeavesReserve(int fd) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const auto soft = static_cast<long long>(limit.rlim_cur);
  // Descriptors are handed out lowest number first, so every number below fd is in use.
  return fd < std::max(soft - DescriptorReserve, soft * 3 / 4);
}

// The descriptor an accepting thread holds back for when no other is left (see AcceptLoop).
TSocket OpenSpare() { return TSocket(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// Whether a connection waits in the listening socket's queue.
bool Pending(int listenFd) {
  pollfd p{listenFd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// OnStartStopBegin now, OnStartStopEnd when it goes, by a return or an exception.
class TStartStopHooks {
 public:
  TStartStopHooks(const std::function<void()>& begin, const std::function<void()>& end)
      : FEnd(end) {
    if (begin) begin();
  }
  ~TStartStopHooks() {
    if (FEnd) FEnd();
  }
  TStartStopHooks(const TStartStopHooks&) = delete;
  TStartStopHooks& operator=(const TStartStopHooks&) = delete;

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

TIdContext::TIdContext(TIdTCPServer& server, TSocket socket, const sockaddr_storage& peer)
    : FServer(server), FIOHandler(std::move(socket), server.OnFlush), FPeer(peer) {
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
  const TStartStopHooks hooks(OnStartStopBegin, OnStartStopEnd);
  std::vector<TSocket> sockets;
  const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(FDefaultPort) & 0xFFFFu);
  sockets.push_back(BindListening(AF_INET, port));
  // With port 0 the system picks one for IPv4, and IPv6 takes the same.
  const std::uint16_t bound = LocalPort(sockets.front().Fd());
  if (TSocket v6 = BindListening(AF_INET6, bound); v6.Valid()) sockets.push_back(std::move(v6));

  FStopping = false;
  FBoundPort = bound;
  // Active from here on, so that a failure below is undone by the whole stop: once the
  // first accepting thread runs, connections and their threads may already be there.
  FActive = true;
  try {
    // Every element is in place before a thread is handed its own: the vector does not
    // move them again until Stop has joined the threads.
    for (TSocket& socket : sockets) FListening.push_back({std::move(socket), OpenSpare(), {}});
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
  const TStartStopHooks hooks(OnStartStopBegin, OnStartStopEnd);
  FStopping = true;
  for (TListening& listening : FListening) {
    ::shutdown(listening.Socket.Fd(), SHUT_RDWR);  // wakes the accepting thread at once
    if (listening.Thread.joinable()) listening.Thread.join();  // none after a failed start
  }
  FListening.clear();  // closes the listening sockets and their spare descriptors
  {
    std::unique_lock lock(FLock);
    // Shutdown, not close, is what wakes a thread blocked in a read or write; each
    // connection thread closes its own descriptor after it has left this set, so no
    // descriptor number here can belong to another socket by now.
    for (TIdContext* context : FContexts) context->IOHandler().Shutdown();
    while (!FContexts.empty()) FAllEnded.wait_for(lock, StopCheck);
  }
  ReapFinished(true);
  FActive = false;
}

void TIdTCPServer::AcceptLoop(TListening& listening) {
  const int listenFd = listening.Socket.Fd();
  TSocket& spare = listening.Spare;  // this thread's own: no lock needed
  // Starting a thread costs far more than accepting, so the queue is emptied before
  // each thread is started: a burst of peers is taken off the system's queue as fast as
  // it arrives, and a full queue would lose connections (see ListenQueue).
  struct TAccepted {
    int Fd;
    sockaddr_storage Peer;
  };
  std::deque<TAccepted> accepted;
  while (!FStopping) {
    if (!spare.Valid()) spare = OpenSpare();  // none could be had when it was last given up
    for (;;) {
      TAccepted next{-1, {}};
      socklen_t length = sizeof next.Peer;
      next.Fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&next.Peer), &length, SOCK_CLOEXEC);
      if (next.Fd < 0) {
        const int error = errno;
        // Out of descriptors, a pending connection would stay queued: its peer would wait
        // unanswered, the queue would stay full for the peers behind it, and poll would
        // report it again at once. So the spare is given up for a moment to accept it and
        // close it at once: the peer sees an orderly close and nothing else of it happens
        // here. Linux says EMFILE even when nothing is pending; the spare is then kept, as
        // giving it up could only hand it to another thread.
        if (error == EMFILE || error == ENFILE) {
          if (!Pending(listenFd)) break;  // poll below tells when one is
          if (spare.Valid()) {
            spare.Close();
            const int dropped = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            const int dropError = errno;
            if (dropped >= 0) ::close(dropped);
            spare = OpenSpare();
            if (spare.Valid() && dropped >= 0) continue;  // the next one may be waiting too
            if (spare.Valid() && dropError == EAGAIN) break;  // it went away meanwhile
          }
        }
        // Out of memory, or no spare to give up (or another thread took its place): the
        // pending connection stays queued, so wait a little instead of spinning.
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
          std::this_thread::sleep_for(DescriptorBackOff);
        }
        break;
      }
      if (!LeavesReserve(next.Fd)) {
        ::close(next.Fd);
        continue;
      }
      accepted.push_back(next);
    }
    if (FStopping) break;
    if (accepted.empty()) {
      WaitIdle(listenFd, spare);
      continue;
    }
    StartConnection(TSocket(accepted.front().Fd), accepted.front().Peer);
    accepted.pop_front();
  }
  for (const TAccepted& connection : accepted) ::close(connection.Fd);  // stopped first
}

void TIdTCPServer::WaitIdle(int listenFd, const TSocket& spare) {
  // A stop wakes this poll at once (it shuts the socket down). Ended threads still to be
  // joined, or a spare still to be had, bring it back every 250 ms; otherwise it sleeps
  // until a connection comes, so that an idle listener costs nothing. A timed-out poll
  // goes back to poll: an accept that finds nothing costs the system a socket made and
  // thrown away.
  for (;;) {
    const bool tidy = !spare.Valid() || Unreaped();
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, tidy ? AcceptCheckMs : -1) != 0 || FStopping) return;
    ReapFinished(false);
    if (!spare.Valid()) return;  // the accepting loop takes one again
  }
}

void TIdTCPServer::StartConnection(TSocket socket, const sockaddr_storage& peer) {
  ReapFinished(false);
  void* stack = FStacks.Take();
  if (stack == nullptr) return;  // no memory for a thread: this connection is dropped
  auto* context = new TIdContext(*this, std::move(socket), peer);
  context->FStack = stack;
  {
    std::lock_guard lock(FLock);
    FContexts.insert(context);
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, FStacks.Size());
  pthread_t thread;
  const int failed = pthread_create(&thread, &attributes, &ConnectionMain, context);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {  // no thread to be had: this connection is dropped
    {
      std::lock_guard lock(FLock);
      FContexts.erase(context);
    }
    delete context;
    FStacks.Give(stack);
  }
}

void* TIdTCPServer::ConnectionMain(void* raw) {
  std::unique_ptr<TIdContext> context(static_cast<TIdContext*>(raw));
  TIdTCPServer& server = context->FServer;
  server.RunConnection(*context);
  server.Forget(*context);
  // Past Forget the thread touches nothing of the listener: a stop may have returned.
  // The context is the thread's own; its descriptor goes only now, after the
  // connection has left the set that a stop shuts down.
  context.reset();
  return nullptr;
}

void TIdTCPServer::RunConnection(TIdContext& context) {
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
    if (OnFlush) OnFlush();
  } catch (...) {
  }
}

void TIdTCPServer::Forget(TIdContext& context) {
  std::lock_guard lock(FLock);
  FContexts.erase(&context);
  FFinished.push_back({pthread_self(), context.FStack});
  if (FContexts.empty()) FAllEnded.notify_all();
}

bool TIdTCPServer::Unreaped() const {
  std::lock_guard lock(FLock);
  return !FFinished.empty();
}

void TIdTCPServer::ReapFinished(bool wait) {
  std::vector<TFinished> finished;
  {
    std::lock_guard lock(FLock);
    if (FFinished.empty()) return;
    finished.swap(FFinished);
  }
  // Each accepting thread joins only what it took out of the list, so no thread is
  // joined twice. A thread that has not quite ended yet goes back for the next time.
  std::erase_if(finished, [&](const TFinished& f) {
    const int joined = wait ? pthread_join(f.Thread, nullptr) : pthread_tryjoin_np(f.Thread, nullptr);
    if (joined != 0) return false;
    FStacks.Give(f.Stack);
    return true;
  });
  if (finished.empty()) return;
  std::lock_guard lock(FLock);
  FFinished.insert(FFinished.end(), finished.begin(), finished.end());
}

}  // namespace vornapax::net
