#include "log/log_recorder.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "log/line_peer.h"
#include "log/line_time.h"

namespace vornapax::gui {

namespace {

using TSteady = std::chrono::steady_clock;

struct TQueuedLine {
  std::int64_t Time = 0;
  QString Text;
  std::uint64_t Connection = 0;
  QString Peer;
};

std::size_t CostOf(const QString& line) {
  return 2 * static_cast<std::size_t>(line.size()) + TLogRecorder::LineOverhead;
}

std::string SystemReason(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);  // the GNU strerror_r
}

// Why a file of this kind is not recorded to, or empty when it may be.
std::string KindReason(mode_t mode) {
  if (S_ISFIFO(mode)) return "it is a named pipe (FIFO), not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  if (S_ISDIR(mode)) return SystemReason(EISDIR);
  return {};
}

// Opens the file for appending without ever waiting for a reader (a FIFO), or sets
// reason and gives -1.
int OpenForAppend(const QByteArray& path, std::string* reason) {
  const int fd = ::open(path.constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    const int error = errno;
    struct stat kind {};
    // A FIFO without a reader, or a socket, refuses with ENXIO: say what it is instead.
    if (error == ENXIO && ::stat(path.constData(), &kind) == 0 &&
        !KindReason(kind.st_mode).empty()) {
      *reason = KindReason(kind.st_mode);
    } else {
      *reason = SystemReason(error);
    }
    return -1;
  }
  struct stat kind {};
  if (::fstat(fd, &kind) != 0) {
    *reason = SystemReason(errno);
  } else {
    *reason = KindReason(kind.st_mode);
  }
  // A device such as a terminal is written to as the system would, waiting if need be.
  if (reason->empty() && ::fcntl(fd, F_SETFL, O_APPEND) != 0) *reason = SystemReason(errno);
  if (!reason->empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void AppendUtf8(const QString& text, std::string& out) {
  // constData, not utf16(): that would copy a string without its own buffer (a literal).
  const QChar* data = text.constData();
  const auto size = static_cast<std::size_t>(text.size());
  unsigned any = 0;
  for (std::size_t i = 0; i < size; ++i) any |= data[i].unicode();
  if (any < 0x80) {
    // All ASCII, as most lines are: a character is its byte.
    const std::size_t start = out.size();
    out.resize(start + size);
    char* into = out.data() + start;
    for (std::size_t i = 0; i < size; ++i) into[i] = static_cast<char>(data[i].unicode());
    return;
  }
  const QByteArray utf8 = text.toUtf8();
  out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Hands bytes to the system; 0, or the error with *written the bytes it took.
int WriteAll(int fd, const std::string& bytes, std::size_t* written) {
  *written = 0;
  while (*written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + *written, bytes.size() - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    *written += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

struct TLogRecorder::TState {
  explicit TState(std::size_t bound) : Bound(bound) {}

  // Under Lock: ends the recording with reason, once; the lines that wait are dropped.
  void Fail(std::string reason) {
    if (Failed) return;
    Failed = true;
    Reason = std::move(reason);
    for (const TQueuedLine& line : Queue) QueuedBytes -= CostOf(line.Text);
    Queue.clear();
    Wake.notify_all();
    if (OnFailed) OnFailed();
  }

  const std::size_t Bound;
  mutable std::mutex Lock;
  std::condition_variable Wake;       // the writer waits on it
  std::condition_variable EndedWake;  // Finish waits on it
  std::deque<TQueuedLine> Queue;
  std::size_t QueuedBytes = 0;   // the queue's lines and those being written
  bool WriterIdle = false;       // waiting for a line: an Add wakes it
  bool WriterGathering = false;  // waiting for more lines: a chunk's worth wakes it
  bool Stopping = false;
  bool Failed = false;
  bool Ended = false;
  std::string Reason;
  std::uint64_t Given = 0;
  std::uint64_t Written = 0;
  std::function<void()> OnFailed;
  std::function<void()> OnEnded;
};

TLogRecorder::TLogRecorder(const QString& path, std::function<void()> onFailed,
                           std::size_t queueBound)
    : FPath(path), FState(std::make_shared<TState>(queueBound)) {
  FState->OnFailed = std::move(onFailed);
  FWriter =
      std::thread([state = FState, native = QFile::encodeName(path)] { Run(*state, native); });
}

TLogRecorder::~TLogRecorder() {
  Stop();
  if (!FWriter.joinable()) return;  // Finish left it to end on its own
  {
    std::unique_lock lock(FState->Lock);
    FState->EndedWake.wait(lock, [&] { return FState->Ended; });
  }
  if (FWriter.joinable()) FWriter.join();
}

bool TLogRecorder::Add(std::int64_t time, const QString& line, std::uint64_t connection,
                       const QString& peer) {
  TState& state = *FState;
  std::lock_guard lock(state.Lock);
  if (state.Stopping) return false;
  ++state.Given;
  if (state.Failed) return false;
  const std::size_t cost = CostOf(line);
  if (state.QueuedBytes + cost > state.Bound) {
    state.Fail("the disk does not keep up: more than " + std::to_string(state.Bound >> 20) +
               " MiB of lines waited to be written");
    return false;
  }
  state.Queue.push_back({time, line, connection, peer});
  state.QueuedBytes += cost;
  if (state.WriterIdle || (state.WriterGathering && state.QueuedBytes >= ChunkBytes)) {
    state.WriterIdle = state.WriterGathering = false;
    state.Wake.notify_one();
  }
  return true;
}

void TLogRecorder::Stop(std::function<void()> onEnded) {
  std::lock_guard lock(FState->Lock);
  FState->Stopping = true;
  if (onEnded && FState->Ended) {
    onEnded();  // a writer that failed may have ended before
  } else if (onEnded) {
    FState->OnEnded = std::move(onEnded);
  }
  FState->Wake.notify_all();
}

bool TLogRecorder::Finish(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(FState->Lock);
    if (!FState->EndedWake.wait_for(lock, limit, [&] { return FState->Ended; })) {
      FState->OnFailed = nullptr;
      FState->OnEnded = nullptr;
      lock.unlock();
      if (FWriter.joinable()) FWriter.detach();
      return false;
    }
  }
  if (FWriter.joinable()) FWriter.join();
  return true;
}

bool TLogRecorder::Ended() const {
  std::lock_guard lock(FState->Lock);
  return FState->Ended;
}

TLogRecorder::TOutcome TLogRecorder::Outcome() const {
  std::lock_guard lock(FState->Lock);
  return {FState->Failed, FState->Reason, FState->Given, FState->Written};
}

std::size_t TLogRecorder::QueuedBytes() const {
  std::lock_guard lock(FState->Lock);
  return FState->QueuedBytes;
}

void TLogRecorder::Run(TState& state, const QByteArray& path) {
  std::string reason;
  const int fd = OpenForAppend(path, &reason);
  std::unique_lock lock(state.Lock);
  if (fd < 0) state.Fail(reason);

  std::vector<TQueuedLine> batch;
  std::vector<std::size_t> lineEnds;  // in bytes, of each line of the batch
  std::string bytes;
  TSteady::time_point lastWrite = TSteady::now() - TLogRecorder::WriteInterval;
  while (!state.Failed) {
    state.WriterIdle = true;
    state.Wake.wait(lock, [&] { return !state.Queue.empty() || state.Stopping || state.Failed; });
    state.WriterIdle = false;
    if (state.Failed || state.Queue.empty()) break;
    // Lines that come soon after a write wait for the next one, so that a busy log costs
    // a write per interval, not per line; a chunk's worth is written at once.
    if (!state.Stopping && state.QueuedBytes < TLogRecorder::ChunkBytes) {
      state.WriterGathering = true;
      state.Wake.wait_until(lock, lastWrite + TLogRecorder::WriteInterval, [&] {
        return state.Stopping || state.Failed || state.QueuedBytes >= TLogRecorder::ChunkBytes;
      });
      state.WriterGathering = false;
    }
    while (!state.Queue.empty() && !state.Failed) {
      std::size_t taken = 0;
      std::size_t cost = 0;
      while (!state.Queue.empty() && (batch.empty() || taken < TLogRecorder::ChunkBytes)) {
        taken += static_cast<std::size_t>(state.Queue.front().Text.size()) + RecordStampLength + 2;
        cost += CostOf(state.Queue.front().Text);
        batch.push_back(std::move(state.Queue.front()));
        state.Queue.pop_front();
      }
      lock.unlock();
      bytes.clear();
      lineEnds.clear();
      for (const TQueuedLine& line : batch) {
        AppendRecordStamp(line.Time, bytes);
        bytes += ' ';
        AppendPeerColumn(line.Connection, line.Peer, bytes);
        AppendUtf8(line.Text, bytes);
        bytes += '\n';
        lineEnds.push_back(bytes.size());
      }
      std::size_t written = 0;
      const int error = WriteAll(fd, bytes, &written);
      batch.clear();
      lock.lock();
      state.QueuedBytes -= cost;
      if (error == 0) {
        state.Written += lineEnds.size();
      } else {
        state.Written += static_cast<std::uint64_t>(
            std::upper_bound(lineEnds.begin(), lineEnds.end(), written) - lineEnds.begin());
        state.Fail(SystemReason(error));
      }
    }
    lastWrite = TSteady::now();
  }
  if (fd >= 0) {
    lock.unlock();
    ::close(fd);
    lock.lock();
  }
  state.Ended = true;
  if (state.OnEnded) state.OnEnded();
  state.EndedWake.notify_all();
}

}  // namespace vornapax::gui
