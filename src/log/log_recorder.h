// Recording the log to a file as its lines arrive, on a writer thread of its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vornapax::gui {

/// Writes lines to the end of a file, each as its local date and time with milliseconds
/// and the UTC offset, a blank, for a connection's line its number, a blank (and on its
/// connect line the peer's address and a blank: AppendPeerColumn), and the line, in UTF-8
/// with LF ("2026-12-19 01:23:45.678 +0100 #17 text"). The lines wait in a bounded queue for a
/// thread of its own, which opens the file (appending, creating it if need be; never truncating),
/// and hands what waits to the system (write(2)) at once when it was idle, then at most
/// WriteInterval later or as soon as a chunk's worth waits, and at the stop. Add never waits for
/// the disk.
///
/// A failure of the file (it cannot be opened, it is a FIFO or a socket, a write fails)
/// or a full queue ends the recording: nothing more is written, OnFailed is called once
/// (on the writer thread, or on the thread of the Add that found the queue full) and
/// Outcome() tells the reason and how many lines were not written.
class TLogRecorder {
 public:
  /// The bytes that lines may take while they wait, counted as 2 a character and
  /// LineOverhead a line; the lines being written are counted until they are written.
  static constexpr std::size_t DefaultQueueBound = std::size_t{16} << 20;
  static constexpr std::size_t LineOverhead = 64;
  /// The writer hands the lines to the system in pieces of about this many bytes.
  static constexpr std::size_t ChunkBytes = std::size_t{64} << 10;
  static constexpr std::chrono::milliseconds WriteInterval{50};

  struct TOutcome {
    bool Failed = false;
    std::string Reason;         // the system's reason, when it failed
    std::uint64_t Given = 0;    // lines given to Add
    std::uint64_t Written = 0;  // of them, lines handed to the system whole
    std::uint64_t NotWritten() const { return Given - Written; }
  };

  /// Starts the writer on path. onFailed may be empty.
  explicit TLogRecorder(const QString& path, std::function<void()> onFailed = {},
                        std::size_t queueBound = DefaultQueueBound);
  /// Stop(), then waits for the writer as Finish does, without a limit, unless Finish
  /// has left it to end on its own.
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
  /// Waits up to limit for the writer to end; true when it has (then it is joined). If it
  /// has not, it is left to end on its own and nothing of it is called any more.
  bool Finish(std::chrono::milliseconds limit);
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

}  // namespace vornapax::gui
