// The log written to a file, on the user's request.
#pragma once

#include <sys/types.h>

#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

#include "log/file_kind.h"
#include "log/shown_lines.h"

namespace vornapax::log {

/// The two system calls of a save that find out that a disk is full; tests put others in
/// their place to fail them where no full disk can be had.
struct TFileCalls {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> Write;
  std::function<int(int fd)> Sync;
};

/// Writes the lines as shown to path as UTF-8, each followed by LF. They go into a temporary file
/// in the same folder that takes the place of path only once it is complete and on the
/// disk, so a failure leaves neither part of a file nor a changed one behind. A path that
/// is a symbolic link writes the file it leads to; an existing file keeps its permissions,
/// a new one gets those of any new file (0666 less the umask). Only a regular file is
/// replaced: a path that leads to a device, a named pipe, a socket or a directory is
/// refused, and so is one of the recorded files, by whatever name it is reached. A failure
/// throws std::runtime_error naming the file and the system's reason, or the plain one.
void WriteLogFile(const TShownLines& lines, const QString& path,
                  const std::vector<TFileId>& recorded = {});
void WriteLogFile(const TShownLines& lines, const QString& path, const TFileCalls& calls,
                  const std::vector<TFileId>& recorded = {});

}  // namespace vornapax::log
