#include "platform/net/thread_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/thread_stacks.h"

namespace vornapax::net {

namespace {

// The first bytes of a file under /proc or /sys, or an empty text.
std::string ReadSmall(const std::string& path, std::size_t most = 4096) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  text.resize(most);
  std::size_t got = 0;
  while (got < most) {
    const ssize_t n = ::read(fd, text.data() + got, most - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

// A decimal number at the start of text (after blanks), or -1 ("max" among others).
long long Number(std::string_view text, int base = 10) {
  const std::string copy(text.substr(0, std::min<std::size_t>(text.size(), 40)));
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, base);
  return end == copy.c_str() ? -1 : value;
}

// The number after "name:" in a /proc status text, or -1.
long long StatusNumber(std::string_view status, std::string_view name, int base = 10) {
  for (std::size_t at = 0; at < status.size();) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    const std::string_view line = status.substr(at, end - at);
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == ':') {
      return Number(line.substr(name.size() + 1), base);
    }
    at = end + 1;
  }
  return -1;
}

long long SoftLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long long>(std::min<rlim_t>(limit.rlim_cur, LLONG_MAX));
}

// The lines of /proc/self/maps, one a mapping, counted without keeping them.
long long MapCount() {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  long long lines = 0;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    lines += std::count(chunk, chunk + n, '\n');
  }
  ::close(fd);
  return lines;
}

// The process's memory maps. Counting the lines of /proc/self/maps costs about half a
// microsecond a line (30 ms at 64,000, near the default vm.max_map_count), and at the
// bound the listener reads its limits ten times a second: so they are counted at most
// once a MapCountInterval, and no sooner than a hundred times as long as the last count
// took, which keeps counting under 1% of the time. In between, the count is the last one
// and two maps for each stack mapped since (less two for each one unmapped): the only
// maps the listener makes. What the rest of the program maps meanwhile (the C library's
// arenas for new threads among them) comes out of the margin.
long long MapsInUse() {
  using Clock = std::chrono::steady_clock;
  static std::mutex lock;
  static Clock::time_point countedAt;
  static Clock::duration took{};
  static long long counted = -1;
  static long long stacksAt = 0;
  const std::lock_guard guard(lock);
  // Read before the count: a stack mapped while it runs is counted twice, never missed.
  const auto stacks = static_cast<long long>(TThreadStacks::MappedInProcess());
  const Clock::time_point now = Clock::now();
  if (counted < 0 ||
      now - countedAt >= std::max<Clock::duration>(TThreadLimits::MapCountInterval, 100 * took)) {
    counted = MapCount();
    countedAt = now;
    took = Clock::now() - now;
    stacksAt = stacks;
  }
  return std::max(0LL, counted + 2 * (stacks - stacksAt));
}

// The threads of every process whose real user is uid: a walk through /proc.
long long UserThreads(uid_t uid) {
  long long threads = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string status = ReadSmall(std::string("/proc/") + entry->d_name + "/status", 2048);
    if (StatusNumber(status, "Uid") == static_cast<long long>(uid)) {
      threads += std::max(0LL, StatusNumber(status, "Threads"));
    }
  }
  ::closedir(proc);
  return threads;
}

// Where the pids controller's files of the process's own cgroup are: the cgroup v2
// hierarchy, or v1's pids hierarchy; each with the folders up to its mount point.
std::vector<std::string> PidsCgroupFolders() {
  const std::string cgroups = ReadSmall("/proc/self/cgroup");
  std::string v1Path, v2Path;
  bool hasV1 = false, hasV2 = false;
  for (std::size_t at = 0; at < cgroups.size();) {
    const std::size_t end = std::min(cgroups.find('\n', at), cgroups.size());
    const std::string line = cgroups.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // Appended, not "," + std::string: GCC 12 at -O3 sees an overlap there (-Wrestrict).
    std::string controllers = ",";
    controllers.append(line, first + 1, second - first - 1).append(",");
    if (line.compare(0, first, "0") == 0 && second == first + 1) {
      hasV2 = true;
      v2Path = line.substr(second + 1);
    } else if (controllers.find(",pids,") != std::string::npos) {
      hasV1 = true;
      v1Path = line.substr(second + 1);
    }
  }
  // Mount points from /proc/self/mountinfo: "... root mountpoint ... - type source options".
  const std::string mounts = ReadSmall("/proc/self/mountinfo", 1 << 20);
  std::vector<std::string> folders;
  for (std::size_t at = 0; at < mounts.size();) {
    const std::size_t end = std::min(mounts.find('\n', at), mounts.size());
    const std::string line = mounts.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> words;
    for (std::size_t w = 0; w < line.size();) {
      const std::size_t space = std::min(line.find(' ', w), line.size());
      words.push_back(line.substr(w, space - w));
      w = space + 1;
    }
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || dash == words.end() || words.end() - dash < 4) continue;
    const std::string& type = dash[1];
    const std::string options = "," + dash[3] + ",";
    std::string path;
    if (type == "cgroup2" && hasV2) {
      path = v2Path;
    } else if (type == "cgroup" && hasV1 && options.find(",pids,") != std::string::npos) {
      path = v1Path;
    } else {
      continue;
    }
    // A mount of a part of the hierarchy (a container's) holds the path below its root.
    const std::string& root = words[3];
    if (root != "/" && path.compare(0, root.size(), root) == 0) path.erase(0, root.size());
    const std::string& mountPoint = words[4];
    for (std::string folder = mountPoint + path;;) {
      while (folder.size() > mountPoint.size() && folder.back() == '/') folder.pop_back();
      folders.push_back(folder);
      if (folder.size() <= mountPoint.size()) break;
      folder.erase(folder.rfind('/'));
    }
  }
  return folders;
}

// Whether the process may pass RLIMIT_NPROC, as the system lets root or a process with
// CAP_SYS_RESOURCE or CAP_SYS_ADMIN.
bool PassesTaskLimit(std::string_view status) {
  if (::getuid() == 0) return true;
  const long long capabilities = StatusNumber(status, "CapEff", 16);
  constexpr long long SysAdmin = 1LL << 21, SysResource = 1LL << 24;
  return capabilities > 0 && (capabilities & (SysAdmin | SysResource)) != 0;
}

}  // namespace

TThreadLimits TThreadLimits::Read() {
  TThreadLimits limits;
  const std::string status = ReadSmall("/proc/self/status");
  if (const long long nproc = SoftLimit(RLIMIT_NPROC); nproc >= 0 && !PassesTaskLimit(status)) {
    limits.UserTasks = {nproc, UserThreads(::getuid())};
  }
  for (const std::string& folder : PidsCgroupFolders()) {
    const long long most = Number(ReadSmall(folder + "/pids.max", 64));
    const long long current = Number(ReadSmall(folder + "/pids.current", 64));
    if (most < 0 || current < 0) continue;
    const TUse use{most, current};
    const auto left = [](const TUse& u) { return u.Limit - u.Used - Margin(u.Limit, TaskMargin); };
    if (limits.CgroupTasks.Limit < 0 || left(use) < left(limits.CgroupTasks)) {
      limits.CgroupTasks = use;
    }
  }
  // "0.00 0.01 0.05 2/267 12345": the runnable and all threads of the system.
  const std::string load = ReadSmall("/proc/loadavg", 128);
  const std::size_t slash = load.find('/');
  const long long systemThreads = slash == std::string::npos ? 0 : Number(load.substr(slash + 1));
  limits.SystemTasks = {Number(ReadSmall("/proc/sys/kernel/threads-max", 64)), systemThreads};
  limits.Pids = {Number(ReadSmall("/proc/sys/kernel/pid_max", 64)), systemThreads};
  if (const long long maps = Number(ReadSmall("/proc/sys/vm/max_map_count", 64)); maps >= 0) {
    limits.Maps = {maps, MapsInUse()};
  }
  if (const long long space = SoftLimit(RLIMIT_AS); space >= 0) {
    limits.AddressSpace = {space, std::max(0LL, StatusNumber(status, "VmSize")) * 1024};
  }
  return limits;
}

long long ThreadAllowance(const TThreadLimits& limits, std::size_t stackBytes,
                          std::size_t freeStacks) {
  long long allowance = LLONG_MAX / 4;
  const auto free = [](const TUse& use, long long most) {
    return use.Limit - use.Used - Margin(use.Limit, most);
  };
  for (const TUse* tasks :
       {&limits.UserTasks, &limits.CgroupTasks, &limits.SystemTasks, &limits.Pids}) {
    if (tasks->Limit >= 0) allowance = std::min(allowance, free(*tasks, TaskMargin));
  }
  const auto reused = static_cast<long long>(freeStacks);
  if (limits.Maps.Limit >= 0) {
    allowance = std::min(allowance, free(limits.Maps, MapMargin) / 2 + reused);
  }
  if (limits.AddressSpace.Limit >= 0 && stackBytes > 0) {
    allowance = std::min(allowance, free(limits.AddressSpace, AddressSpaceMargin) /
                                            static_cast<long long>(stackBytes) +
                                        reused);
  }
  return std::max(0LL, allowance);
}

bool TThreadBudget::Room(std::size_t running, std::size_t freeStacks) noexcept {
  const auto live = static_cast<long long>(running);
  std::lock_guard lock(FLock);
  const Clock::time_point now = Clock::now();
  const bool due = !FRead || now - FReadAt >= RefreshInterval ||
                   ((FFailed || live >= FBound) && now - FReadAt >= RetryInterval);
  if (due) {
    try {
      FBound = live + ThreadAllowance(ReadLimits(), FStackBytes, freeStacks);
      FRead = true;
    } catch (...) {
      // No memory to read them: the last bound holds, and none before the first.
      if (!FRead) FBound = LLONG_MAX;
    }
    FReadAt = now;
    FFailed = false;
  }
  return live < FBound;
}

void TThreadBudget::Failed() noexcept {
  std::lock_guard lock(FLock);
  FFailed = true;
}

}  // namespace vornapax::net
