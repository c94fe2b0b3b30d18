// The kit's small disk: a file system of a few pages of its own, for a disk that fills.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace vornapax::test {

/// A tmpfs of size (as mount takes it: "16k") at a folder, mounted for the calling thread
/// only. That takes the right to mount (root); elsewhere Mounted() is false.
class TSmallFileSystem {
 public:
  TSmallFileSystem(const QString& at, const char* size) : FAt(QFile::encodeName(at)) {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
    // Nothing mounted here reaches the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    const QByteArray options = QByteArray("size=") + size;
    FMounted = ::mount("vornapax-test", FAt.constData(), "tmpfs", 0, options.constData()) == 0;
  }
  ~TSmallFileSystem() {
    if (FMounted) ::umount(FAt.constData());
  }
  TSmallFileSystem(const TSmallFileSystem&) = delete;
  TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;
  bool Mounted() const { return FMounted; }

 private:
  QByteArray FAt;
  bool FMounted = false;
};

}  // namespace vornapax::test
