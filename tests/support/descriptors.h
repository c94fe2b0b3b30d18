// Which descriptor numbers this process has open, and its limit of open descriptors set
// for a while, for tests that bring it to its limit.
#pragma once

#include <dirent.h>
#include <sys/resource.h>

#include <cstdlib>
#include <vector>

namespace vornapax::test {

/// open[n] tells whether descriptor n is open (numbers past the end are not).
inline std::vector<bool> OpenDescriptorNumbers() {
  std::vector<bool> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
      const auto at = static_cast<std::size_t>(fd);
      if (at >= open.size()) open.resize(at + 1);
      open[at] = true;
    }
    ::closedir(dir);
  }
  return open;
}

/// Sets the process's soft limit of open descriptors until Restore() or its end, which
/// put back the limit it found when it was made.
class TDescriptorLimit {
 public:
  TDescriptorLimit() : FKnown(::getrlimit(RLIMIT_NOFILE, &FFound) == 0) {}
  ~TDescriptorLimit() { Restore(); }
  TDescriptorLimit(const TDescriptorLimit&) = delete;
  TDescriptorLimit& operator=(const TDescriptorLimit&) = delete;

  /// The soft and the hard limit it found.
  rlim_t Found() const { return FFound.rlim_cur; }
  rlim_t Hard() const { return FFound.rlim_max; }
  /// false if the system refused: the limit stays as it was.
  bool Set(rlim_t soft) {
    rlimit limit = FFound;
    limit.rlim_cur = soft;
    if (!FKnown || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    FSet = true;
    return true;
  }
  /// Whether a limit of its own is in force.
  bool IsSet() const { return FSet; }
  void Restore() {
    if (FSet) ::setrlimit(RLIMIT_NOFILE, &FFound);
    FSet = false;
  }

 private:
  rlimit FFound{};
  bool FKnown;
  bool FSet = false;
};

}  // namespace vornapax::test
