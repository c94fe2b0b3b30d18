// What the log's two writers, Save As and the recording, check about the file a name
// leads to: which file it is, and whether it is a file at all.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace vornapax::log {

/// One file, whatever its names: its device and inode, as stat gives them.
struct TFileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  friend bool operator==(const TFileId&, const TFileId&) = default;
};

inline TFileId FileIdOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

/// Why a node of this kind takes no log, or empty when it may: a named pipe and a socket
/// never do, a device only where devices are allowed (a recording may go to a terminal; a
/// save replaces what it writes, and never a device). Directories fail as the system says.
inline std::string NotAFileReason(mode_t mode, bool devicesAllowed) {
  if (S_ISFIFO(mode)) return "it is a named pipe (FIFO), not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  if ((S_ISCHR(mode) || S_ISBLK(mode)) && !devicesAllowed) return "it is a device, not a file";
  return {};
}

}  // namespace vornapax::log
