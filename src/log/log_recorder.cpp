#include "log/log_recorder.h"

#include <QFile>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "log/line_peer.h"
#include "log/line_time.h"

namespace vornapax::log {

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

// Hands bytes to the system; 0, or the error with *written the bytes it took. A file
// that takes no more for now (a terminal, a pipe) is waited for in poll, beside wake:
// once that is poked the wait is given up (ECANCELED).
int WriteAll(int fd, int wake, const char* data, std::size_t size, std::size_t* written) {
  *written = 0;
  while (*written < size) {
    const ssize_t n = ::write(fd, data + *written, size - *written);
    if (n > 0) {
      *written += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return errno;
    pollfd ready[] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) return errno;
    if ((ready[1].revents & POLLIN) != 0) return ECANCELED;
  }
  return 0;
}

// Whether a regular file ends in a line end; one that cannot be read is taken to.
bool EndsInLineEnd(const QByteArray& path, const struct stat& opened) {
  if (opened.st_size == 0) return true;
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return true;
  struct stat status {};
  char last = '\n';
  if (::fstat(fd, &status) == 0 && FileIdOf(status) == FileIdOf(opened) && status.st_size > 0) {
    if (::pread(fd, &last, 1, status.st_size - 1) != 1) last = '\n';
  }
  ::close(fd);
  return last == '\n';
}

// The file a recording writes to, reached by its path, on the writer thread.
class TRecordFile {
 public:
  explicit TRecordFile(QByteArray path) : FPath(std::move(path)) {}
  ~TRecordFile() { Close(); }
  TRecordFile(const TRecordFile&) = delete;
  TRecordFile& operator=(const TRecordFile&) = delete;

  /// Opens the path for appending, never waiting for a reader (a FIFO): empty, or why not.
  std::string Open();
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  std::optional<TFileId> Id() const {
    return FFd >= 0 ? std::optional<TFileId>(FId) : std::nullopt;
  }
  /// Opens the path again when it no longer leads to the open file: empty, or why not.
  std::string Follow();
  /// Writes the lines (bytes, each ending at its lineEnds) and gives how many the file
  /// took whole; when that is not all, *reason says why, or is empty when given up.
  std::size_t WriteLines(const std::string& bytes, const std::vector<std::size_t>& lineEnds,
                         int wake, std::string* reason);

 private:
  bool StillNamed() const {
    struct stat status {};
    return ::stat(FPath.constData(), &status) == 0 && FileIdOf(status) == FId;
  }
  // A write that failed part way took torn bytes of a line: they go, where the file allows.
  void CutBack(std::size_t torn);

  const QByteArray FPath;
  int FFd = -1;
  TFileId FId;
  bool FRegular = false;
  bool FEndsLine = true;  // the next line may follow without a line end before it
};

std::string TRecordFile::Open() {
  Close();
  const int fd = ::open(FPath.constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    const int error = errno;
    struct stat kind {};
    // A FIFO without a reader, or a socket, refuses with ENXIO: say what it is instead.
    if (error == ENXIO && ::stat(FPath.constData(), &kind) == 0 &&
        !NotAFileReason(kind.st_mode, true).empty()) {
      return NotAFileReason(kind.st_mode, true);
    }
    return SystemReason(error);
  }
  struct stat status {};
  const std::string reason =
      ::fstat(fd, &status) != 0 ? SystemReason(errno) : NotAFileReason(status.st_mode, true);
  if (!reason.empty()) {
    ::close(fd);
    return reason;
  }
  // The descriptor stays non-blocking: a device such as a terminal is waited for in poll,
  // where a stop that gives up can end the wait.
  FFd = fd;
  FId = FileIdOf(status);
  FRegular = S_ISREG(status.st_mode);
  FEndsLine = !FRegular || EndsInLineEnd(FPath, status);
  return {};
}

std::string TRecordFile::Follow() {
  if (FFd < 0 || StillNamed()) return {};
  const std::string reason = Open();
  if (reason.empty()) return {};
  return "the file is no longer at its name, and opening the name again failed: " + reason;
}

void TRecordFile::CutBack(std::size_t torn) {
  struct stat status {};
  FEndsLine = FRegular && ::fstat(FFd, &status) == 0 &&
              status.st_size >= static_cast<off_t>(torn) &&
              ::ftruncate(FFd, status.st_size - static_cast<off_t>(torn)) == 0;
}

std::size_t TRecordFile::WriteLines(const std::string& bytes,
                                    const std::vector<std::size_t>& lineEnds, int wake,
                                    std::string* reason) {
  std::size_t done = 0;
  while (done < lineEnds.size()) {
    // No line goes to a file that has no name any more, or not this one.
    *reason = Follow();
    if (!reason->empty()) return done;
    std::size_t written = 0;
    int error = FEndsLine ? 0 : WriteAll(FFd, wake, "\n", 1, &written);
    if (error != 0) {
      written = 0;
    } else {
      FEndsLine = true;
      const std::size_t start = done == 0 ? 0 : lineEnds[done - 1];
      error = WriteAll(FFd, wake, bytes.data() + start, bytes.size() - start, &written);
      while (done < lineEnds.size() && lineEnds[done] <= start + written) ++done;
      const std::size_t whole = done == 0 ? 0 : lineEnds[done - 1];
      if (start + written > whole) CutBack(start + written - whole);
    }
    if (error == 0) return done;
    if (error == ECANCELED) {
      reason->clear();
      return done;
    }
    // Before the failure is told: the name may lead to another file by now, which takes
    // the rest.
    if (StillNamed()) {
      *reason = SystemReason(error);
      return done;
    }
  }
  return done;
}

}  // namespace

struct TLogRecorder::TState {
  TState(std::size_t bound, int giveUp) : Bound(bound), GiveUp(giveUp) {}
  ~TState() { ::close(GiveUp); }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  // Under Lock: ends the recording with reason, once; the lines that wait are dropped,
  // and a write that waits for the file is given up.
  void Fail(std::string reason) {
    if (Failed) return;
    Failed = true;
    Reason = std::move(reason);
    for (const TQueuedLine& line : Queue) QueuedBytes -= CostOf(line.Text);
    Queue.clear();
    Wake.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t poked = ::write(GiveUp, &one, sizeof one);
    if (OnFailed) OnFailed();
  }

  const std::size_t Bound;
  // An eventfd, readable once the recording has failed: the writer's poll watches it.
  const int GiveUp;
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
  bool OpenTried = false;
  std::optional<TFileId> File;  // the file the writer has open
  std::string Reason;
  std::uint64_t Given = 0;
  std::uint64_t Written = 0;
  std::function<void()> OnFailed;
  std::function<void()> OnEnded;
};

namespace {

int NewEventFd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

}  // namespace

TLogRecorder::TLogRecorder(const QString& path, std::function<void()> onFailed,
                           std::size_t queueBound)
    : FPath(path), FState(std::make_shared<TState>(queueBound, NewEventFd())) {
  FState->OnFailed = std::move(onFailed);
  FWriter =
      std::thread([state = FState, native = QFile::encodeName(path)] { Run(*state, native); });
  // Named here, not by the writer itself, so that it goes by its name from the start.
  ::pthread_setname_np(FWriter.native_handle(), ThreadName);
}

TLogRecorder::~TLogRecorder() {
  Stop();
  {
    std::lock_guard lock(FState->Lock);
    if (!FState->Ended) {
      // Left to end on its own, with the state it shares; it calls nobody any more.
      FState->OnFailed = nullptr;
      FState->OnEnded = nullptr;
      FWriter.detach();
      return;
    }
  }
  if (FWriter.joinable()) FWriter.join();  // Finish may have joined it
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

void TLogRecorder::Abandon(std::string reason) {
  std::lock_guard lock(FState->Lock);
  if (!FState->Ended) FState->Fail(std::move(reason));
}

bool TLogRecorder::Finish(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(FState->Lock);
    if (!FState->EndedWake.wait_until(lock, deadline, [&] { return FState->Ended; })) return false;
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

std::optional<TFileId> TLogRecorder::File() const {
  {
    std::lock_guard lock(FState->Lock);
    if (FState->OpenTried) return FState->File;
  }
  struct stat status {};
  if (::stat(QFile::encodeName(FPath).constData(), &status) != 0) return std::nullopt;
  return FileIdOf(status);
}

void TLogRecorder::Run(TState& state, const QByteArray& path) {
  TRecordFile file(path);
  std::string reason = file.Open();
  std::unique_lock lock(state.Lock);
  state.OpenTried = true;
  state.File = file.Id();
  if (!reason.empty()) state.Fail(reason);

  std::vector<TQueuedLine> batch;
  std::vector<std::size_t> lineEnds;  // in bytes, of each line of the batch
  std::string bytes;
  TSteady::time_point lastWrite = TSteady::now() - TLogRecorder::WriteInterval;
  while (!state.Failed) {
    state.WriterIdle = true;
    const bool woken = state.Wake.wait_for(lock, TLogRecorder::NameCheckInterval, [&] {
      return !state.Queue.empty() || state.Stopping || state.Failed;
    });
    state.WriterIdle = false;
    if (!woken) {
      // Idle: a file deleted or renamed away meanwhile is given up for the name's new one.
      lock.unlock();
      reason = file.Follow();
      lock.lock();
      state.File = file.Id();
      if (!reason.empty()) state.Fail(reason);
      continue;
    }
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
      const std::size_t whole = file.WriteLines(bytes, lineEnds, state.GiveUp, &reason);
      batch.clear();
      lock.lock();
      state.QueuedBytes -= cost;
      state.Written += whole;
      state.File = file.Id();
      // A write given up belongs to a recording that has failed already.
      if (whole < lineEnds.size() && !reason.empty()) state.Fail(reason);
    }
    lastWrite = TSteady::now();
  }
  state.File.reset();
  lock.unlock();
  file.Close();
  lock.lock();
  state.Ended = true;
  if (state.OnEnded) state.OnEnded();
  state.EndedWake.notify_all();
}

}  // namespace vornapax::log
