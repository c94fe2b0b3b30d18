// How many connection threads the listener may run and still leave the user, the
// machine and the rest of the program their share of processes, memory maps and
// address space.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

namespace vornapax::net {

/// One limit and how much of it is in use; Limit < 0: there is none.
struct TUse {
  long long Limit = -1;
  long long Used = 0;
};

/// What a connection thread is measured against, read from the system.
struct TThreadLimits {
  TUse UserTasks;     ///< RLIMIT_NPROC and the threads of the process's real user
  TUse CgroupTasks;   ///< pids.max and pids.current of the tightest of the process's cgroups
  TUse SystemTasks;   ///< kernel.threads-max and the threads of the whole system
  TUse Pids;          ///< kernel.pid_max and the threads of the whole system
  TUse Maps;          ///< vm.max_map_count and the process's memory maps
  TUse AddressSpace;  ///< RLIMIT_AS and the process's address space, in bytes

  /// Reads them: /proc/loadavg, /proc/sys, /proc/self/{status,maps,cgroup} and the
  /// cgroup's files; the user's threads (a walk through /proc) only while RLIMIT_NPROC
  /// applies to the process (not for root or a process that may pass it). The maps are
  /// counted at most every MapCountInterval (less often where counting them is slow),
  /// and followed in between through the stacks that TThreadStacks maps and unmaps.
  static TThreadLimits Read();
  static constexpr auto MapCountInterval = std::chrono::seconds(1);
};

/// What the listener leaves free under a limit: a quarter of it, and no more than most.
constexpr long long Margin(long long limit, long long most) {
  return limit / 4 < most ? limit / 4 : most;
}
/// The margins: tasks (threads and processes), memory maps, address space.
inline constexpr long long TaskMargin = 256;
inline constexpr long long MapMargin = 1024;
inline constexpr long long AddressSpaceMargin = 1LL << 30;

/// How many more threads may start on top of those running when limits were read, each
/// taking one task, stackBytes of address space and two maps (its stack and its guard
/// page) unless it gets one of freeStacks, so that every limit keeps its margin; never
/// below 0.
long long ThreadAllowance(const TThreadLimits& limits, std::size_t stackBytes,
                          std::size_t freeStacks);

/// The connection threads the listener may run now, from limits read at most every
/// RefreshInterval, and sooner (at most every RetryInterval) while it is at that bound or
/// after a thread could not be started: reading them costs far more than a start.
class TThreadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto RefreshInterval = std::chrono::seconds(1);
  static constexpr auto RetryInterval = std::chrono::milliseconds(100);

  explicit TThreadBudget(std::size_t stackBytes) : FStackBytes(stackBytes) {}

  /// Where the limits come from; only a test puts another reading here. Set before the
  /// listener starts.
  std::function<TThreadLimits()> ReadLimits = &TThreadLimits::Read;

  /// Whether one more connection thread may start while running ones run and freeStacks
  /// stacks wait for reuse. From any thread.
  bool Room(std::size_t running, std::size_t freeStacks) noexcept;
  /// A thread could not be started although Room said yes: the next Room reads again.
  void Failed() noexcept;

 private:
  const std::size_t FStackBytes;
  std::mutex FLock;  // guards what follows
  Clock::time_point FReadAt{};
  bool FRead = false;
  bool FFailed = false;
  long long FBound = 0;  // the running threads at the last reading, and the allowance
};

}  // namespace vornapax::net
