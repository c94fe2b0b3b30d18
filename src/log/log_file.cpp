#include "log/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace vornapax::log {

namespace {

// The save goes through the system calls themselves rather than QSaveFile, because the
// reason must be the system's for every failure: QSaveFile reports a full disk found
// while it flushes or commits as "Unknown error".

[[noreturn]] void Fail(const QString& path, const QString& reason) {
  throw std::runtime_error(QStringLiteral("Could not save the log to \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), reason)
                               .toStdString());
}

[[noreturn]] void Fail(const QString& path, int error) { Fail(path, qt_error_string(error)); }

// The file a save replaces: the end of the chain of symbolic links at path, which may
// not exist yet. A chain that does not end replaces the link itself.
QString FinalName(const QString& path) {
  QFileInfo info(path);
  for (int depth = 0; depth < 128 && info.isSymLink(); ++depth) info.setFile(info.symLinkTarget());
  return info.isSymLink() ? path : info.filePath();
}

QByteArray RandomSuffix() {
  static constexpr char Letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QByteArray suffix(7, '.');
  for (qsizetype i = 1; i < suffix.size(); ++i) {
    suffix[i] = Letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof Letters - 1))];
  }
  return suffix;
}

// The temporary file: closed and removed unless it took the final file's place.
class TTemporaryFile {
 public:
  TTemporaryFile(int descriptor, QByteArray name)
      : FDescriptor(descriptor), FName(std::move(name)) {}
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  ~TTemporaryFile() {
    if (FDescriptor >= 0) ::close(FDescriptor);
    if (!FName.isEmpty()) ::unlink(FName.constData());
  }

  int Descriptor() const { return FDescriptor; }
  const QByteArray& Name() const { return FName; }
  /// Closes the file, with the system's answer.
  int Close() {
    const int result = ::close(FDescriptor);
    FDescriptor = -1;
    return result;
  }
  /// The file is in place: nothing is left to remove.
  void Keep() { FName.clear(); }

 private:
  int FDescriptor;
  QByteArray FName;
};

}  // namespace

void WriteLogFile(const TShownLines& lines, const QString& path,
                  const std::vector<TFileId>& recorded) {
  WriteLogFile(lines, path, {::write, ::fsync}, recorded);
}

void WriteLogFile(const TShownLines& lines, const QString& path, const TFileCalls& calls,
                  const std::vector<TFileId>& recorded) {
  QByteArray bytes;
  bytes.reserve(lines.CharCount());
  QString shown;
  for (int i = 0; i < lines.LineCount(); ++i) {
    lines.LineInto(i, shown);
    bytes += shown.toUtf8();
    bytes += '\n';
  }

  const QByteArray target = QFile::encodeName(FinalName(path));
  struct stat existing {};
  const bool exists = ::stat(target.constData(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) Fail(path, EISDIR);
  // The rename would put a regular file in the node's place: a device, a named pipe or a
  // socket is what some other program reads, and stays.
  if (const std::string kind = exists ? NotAFileReason(existing.st_mode, false) : std::string();
      !kind.empty()) {
    Fail(path, QString::fromStdString(kind));
  }
  // The recording would go on writing to the replaced file, which has no name any more.
  if (exists && std::ranges::find(recorded, FileIdOf(existing)) != recorded.end()) {
    Fail(path, QStringLiteral("it is being recorded to; stop recording first"));
  }
  // A file the user may not write is not replaced either, though its folder would allow it.
  if (exists && ::access(target.constData(), W_OK) != 0) Fail(path, errno);

  // Until it has the permissions of the file it replaces, nobody else may open it.
  const mode_t mode = exists ? S_IRUSR | S_IWUSR : 0666;
  int descriptor = -1;
  QByteArray name;
  for (int attempt = 1; descriptor < 0; ++attempt) {
    name = target + RandomSuffix();
    descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor < 0 && (errno != EEXIST || attempt == 100)) Fail(path, errno);
  }
  TTemporaryFile file(descriptor, name);
  // Where the file system keeps no permissions, the file has what it gives.
  if (exists) (void)::fchmod(descriptor, existing.st_mode & 07777);

  const char* at = bytes.constData();
  std::size_t left = static_cast<std::size_t>(bytes.size());
  while (left > 0) {
    const ssize_t written = calls.Write(descriptor, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) Fail(path, errno);
    if (written == 0) Fail(path, EIO);
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  // Some file systems find out only now that the data does not fit (delayed allocation,
  // network file systems); one that cannot sync this file says EINVAL, which is no failure.
  if (calls.Sync(descriptor) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
    Fail(path, errno);
  }
  if (file.Close() != 0 && errno != EINTR) Fail(path, errno);
  if (::rename(file.Name().constData(), target.constData()) != 0) Fail(path, errno);
  file.Keep();
}

}  // namespace vornapax::log
