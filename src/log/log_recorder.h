// Recording the log to a file as its lines arrive, on a writer thread of its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "log/file_kind.h"

namespace vornapax::log {

/// Writes lines to the end of a file, each as its local date and time with milliseconds
/// and the UTC offset, a blank, for a connection's line its number, a blank (and on its
/// connect line the peer's address and a blank: AppendPeerColumn), and the line, in UTF-8
/// with LF ("2026-12-19 01:23:45.678 +0100 #17 text"). The lines wait in a bounded queue for a
/// thread of its own, which opens the file (appending, creating it if need be; never truncating),
/// and hands what waits to the system (write(2)) at once when it was idle, then at most
/// WriteInterval later or as soon as a chunk's worth waits, and at the stop. Add never waits for
/// the disk.
///
/// The file is the one the path names: before every write, and at least once a
/// NameCheckInterval, the writer looks whether the path still leads to the file it has
/// open, and when it does not (the file was deleted, renamed away or replaced) it opens
/// the path again, as at the start, and goes on there. The file holds whole lines only:
/// a line written to a file that does not end in a line end starts with one, and a write
/// that fails part way is cut back to the last whole line where the file allows.
///
/// A failure of the file (it cannot be opened, it is a FIFO or a socket, a write fails
/// and the path still leads to it), a full queue or Abandon ends the recording: nothing
/// more is written, a write that waits for the file is given up at once, OnFailed is
/// called once (on the writer thread, or on the thread that ended it) and Outcome()
/// tells the reason and how many lines were not written.
class TLogRecorder {
 public:
  /// The bytes that lines may take while they wait, counted as 2 a character and
  /// LineOverhead a line; the lines being written are counted until they are written.
  static constexpr std::size_t DefaultQueueBound = std::size_t{16} << 20;
  static constexpr std::size_t LineOverhead = 64;
  /// The writer hands the lines to the system in pieces of about this many bytes.
  static constexpr std::size_t ChunkBytes = std::size_t{64} << 10;
  static constexpr std::chrono::milliseconds WriteInterval{50};
  /// An idle writer looks this often whether the path still leads to its file.
  static constexpr std::chrono::milliseconds NameCheckInterval{1000};
  /// The name of the writer threads, as the system lists them.
  static constexpr char ThreadName[] = "log recorder";

  struct TOutcome {
    bool Failed = false;
    std::string Reason;         // the system's reason, when it failed
    std::uint64_t Given = 0;    // lines given to Add
    std::uint64_t Written = 0;  // of them, lines handed to the system whole
    std::uint64_t NotWritten() const { return Given - Written; }
  };

  /// Starts the writer on path. onFailed may be empty. Throws std::system_error when
  /// there is no descriptor or thread to be had.
  explicit TLogRecorder(const QString& path, std::function<void()> onFailed = {},
                        std::size_t queueBound = DefaultQueueBound);
  /// Stop(), without waiting: a writer that has not ended is left to end on its own, and
  /// nothing of it is called any more.
  ~TLogRecorder();
  TLogRecorder(const TLogRecorder&) = delete;
  TLogRecorder& operator=(const TLogRecorder&) = delete;

  const QString& Path() const { return FPath; }

  /// Queues a line added at time (milliseconds since the epoch), of a connection (0: of
  /// the window) and its peer on a connect line; false when the recording has failed or
  /// ended, or the queue is full, which fails it.
  bool Add(std::int64_t time, const QString& line, std::uint64_t connection = 0,
           const QString& peer = {});
  /// Ends the recording without waiting: the writer writes every line queued before,
  /// closes the file and ends; onEnded (on the writer thread, or here if it has ended
  /// already) when it has.
  void Stop(std::function<void()> onEnded = {});
  /// Ends the recording with reason at once, if it has not ended or failed: the lines that
  /// wait are dropped and a write that waits for the file is given up.
  void Abandon(std::string reason);
  /// Waits until deadline for the writer to end; true when it has (then it is joined).
  bool Finish(std::chrono::steady_clock::time_point deadline);
  /// The file written to: the one the writer has open, or before it has opened one, the
  /// one the path leads to now; none when there is neither.
  std::optional<TFileId> File() const;
  /// Whether the writer thread has ended.
  bool Ended() const;
  TOutcome Outcome() const;
  /// Bytes the queue holds now, counted as for the bound.
  std::size_t QueuedBytes() const;

 private:
  struct TState;
  // The writer thread: opens the file, then writes what waits until the stop or a failure.
  static void Run(TState& state, const QByteArray& path);

  QString FPath;
  std::shared_ptr<TState> FState;
  std::thread FWriter;
};

}  // namespace vornapax::log
