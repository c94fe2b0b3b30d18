// Which descriptor numbers this process has open, for tests that bring it to its limit.
#pragma once

#include <dirent.h>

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

}  // namespace vornapax::test
