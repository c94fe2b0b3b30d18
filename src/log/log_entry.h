// One line for the log, with what its report knew when it was made.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace vornapax::log {

/// A line as its report made it, on the thread that made it: the text shown (visible
/// characters only, no line break), when it was made, whose it is and, for a received
/// line, the bytes it came as.
struct TLogEntry {
  QString Text;
  /// When the report was made (a received line: when its line end was read; a connect:
  /// when it was accepted), in milliseconds since the epoch (NowMsecs).
  std::int64_t Time = 0;
  /// The listener's connection number, counted from 1 over the program's run; 0 for the
  /// lines of the window and its commands.
  std::uint64_t Connection = 0;
  /// On a connection's first line: the peer's address and port ("127.0.0.1:50514",
  /// "[::1]:50514"); empty on every other line.
  QString Peer;
  /// A received line's bytes as they came, its line end included; empty for other lines.
  QByteArray Bytes;
};

}  // namespace vornapax::log
