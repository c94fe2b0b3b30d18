// The log saved to a file: the writing on its own, with targets that take it and targets
// that fail, and Save As from the real view's context menu and Ctrl+S.
#include "log/log_file.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/line_store.h"
#include "log/log_view.h"
#include "log/show_bytes.h"
#include "platform/gui/application.h"
#include "support/loopback.h"
#include "support/small_file_system.h"

namespace vornapax::log {
namespace {

using namespace std::string_view_literals;
using namespace Qt::Literals::StringLiterals;

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "(cannot be read)";
  return file.readAll();
}

// The system's text for an error number, as Qt gives it in the program's locale.
std::string SystemReason(int error) { return qt_error_string(error).toStdString(); }

unsigned ModeOf(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                QDir::NoDotAndDotDot);
}

TEST(WriteLogFile, WritesEveryLineAsUtf8WithLf) {
  const struct {
    const char* name;
    std::vector<QString> lines;
    QByteArray bytes;
  } cases[] = {
      {"empty log", {}, ""},
      {"one empty line", {QString()}, "\n"},
      {"banner lines",
       {u"TCP/IP [HTTP] Quelport version D"_s, QString(), u"set port = 80"_s},
       "TCP/IP [HTTP] Quelport version D\n\nset port = 80\n"},
      // Bytes as the log shows them: control pictures, Latin-1 letters, UTF-8 as it came.
      {"received bytes",
       {ShowBytes("a\0b\r\xe9\xc3\xa9\xf0\x9f\x98\x80"sv)},
       "a\xe2\x90\x80"
       "b\xe2\x90\x8d\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80\n"},
  };
  for (const auto& c : cases) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TLineStore store;
    for (const QString& line : c.lines) store.Append(line);
    const QString path = folder.filePath(u"log.txt"_s);
    WriteLogFile(store, path);
    EXPECT_EQ(ReadAll(path), c.bytes) << "case: " << c.name;
    EXPECT_EQ(Entries(folder.path()), QStringList{u"log.txt"_s}) << "case: " << c.name;
  }
}

TEST(WriteLogFile, ReplacesAnExistingFileWholeAndKeepsItsPermissions) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(u"log.txt"_s);
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(10000, 'o'));
  }
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  TLineStore store;
  store.Append(u"short"_s);
  WriteLogFile(store, path);
  EXPECT_EQ(ReadAll(path), "short\n");
  EXPECT_EQ(Entries(folder.path()), QStringList{u"log.txt"_s});
  EXPECT_EQ(ModeOf(path), 0640u);
}

// A new file gets what any new file gets: 0666 less the umask.
TEST(WriteLogFile, ANewFileHasTheUsualPermissions) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const mode_t mask = ::umask(027);
  const QString path = folder.filePath(u"log.txt"_s);
  TLineStore store;
  store.Append(u"line"_s);
  WriteLogFile(store, path);
  ::umask(mask);
  EXPECT_EQ(ModeOf(path), 0640u);
}

// Saving to a symbolic link writes the file it leads to, and the link stays.
TEST(WriteLogFile, ALinkLeadsToTheFileWritten) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString target = folder.filePath(u"real.txt"_s);
  const QString link = folder.filePath(u"link.txt"_s);
  ASSERT_TRUE(QFile::link(target, link));  // the file itself does not exist yet
  TLineStore store;
  store.Append(u"line"_s);
  WriteLogFile(store, link);
  EXPECT_EQ(ReadAll(target), "line\n");
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
  EXPECT_EQ(Entries(folder.path()), (QStringList{u"link.txt"_s, u"real.txt"_s}));
}

TEST(WriteLogFile, FailureNamesTheFileAndTheReasonAndLeavesNothingBehind) {
  const struct {
    const char* name;
    QString target;  // inside the test's folder
    std::string reason;
  } cases[] = {
      {"a folder that does not exist", u"missing/log.txt"_s, SystemReason(ENOENT)},
      {"a name too long for the file system", QString(300, u'n') + u".txt"_s,
       SystemReason(ENAMETOOLONG)},
      {"a folder in place of the file", u"taken"_s, SystemReason(EISDIR)},
  };
  for (const auto& c : cases) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"taken"_s));
    const QString path = folder.filePath(c.target);
    TLineStore store;
    store.Append(u"a line"_s);
    try {
      WriteLogFile(store, path);
      ADD_FAILURE() << "no failure; case: " << c.name;
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(std::string(failure.what()),
                "Could not save the log to \"" + path.toStdString() + "\": " + c.reason)
          << "case: " << c.name;
    }
    EXPECT_EQ(Entries(folder.path()), QStringList{u"taken"_s}) << "case: " << c.name;
    EXPECT_TRUE(Entries(folder.filePath(u"taken"_s)).isEmpty()) << "case: " << c.name;
  }
}

// A log that does not fit a small disk names the reason, leaves the file that was there
// as it was, and leaves nothing else behind. Where no such disk can be mounted, the seams
// below stand in for it.
TEST(WriteLogFile, AFullDiskIsNamedAsSuch) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const test::TSmallFileSystem small(folder.path(), "16k");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const QString path = folder.filePath(u"log.txt"_s);
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    ASSERT_EQ(old.write("old\n"), 4);
  }
  TLineStore store;
  for (int i = 0; i < 300; ++i) store.Append(QString(126, u'f'));  // 38 KB, more than fits
  try {
    WriteLogFile(store, path);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "Could not save the log to \"" + path.toStdString() + "\": " + SystemReason(ENOSPC));
    EXPECT_NE(std::string(failure.what()).find(std::strerror(ENOSPC)), std::string::npos);
  }
  EXPECT_EQ(ReadAll(path), "old\n");
  EXPECT_EQ(Entries(folder.path()), QStringList{u"log.txt"_s});
}

// Where no full disk can be had: the system calls that find one, failed in its place.
TEST(WriteLogFile, EveryFailureOfTheSystemCallsIsNamed) {
  const auto writeSome = [](int fd, const void* data, std::size_t size) -> ssize_t {
    return ::write(fd, data, std::min<std::size_t>(size, 10));
  };
  const auto failWith = [](int error) {
    return [error](auto...) -> int {
      errno = error;
      return -1;
    };
  };
  const struct {
    const char* name;
    TFileCalls calls;
    int reason;
  } cases[] = {
      {"the disk full at the first byte", {failWith(ENOSPC), ::fsync}, ENOSPC},
      {"the disk full after a few bytes",
       {[&, written = std::size_t{0}](int fd, const void* data,
                                      std::size_t size) mutable -> ssize_t {
          if (written >= 30) {
            errno = ENOSPC;
            return -1;
          }
          const ssize_t n = writeSome(fd, data, size);
          if (n > 0) written += static_cast<std::size_t>(n);
          return n;
        },
        ::fsync},
       ENOSPC},
      {"the quota used up", {failWith(EDQUOT), ::fsync}, EDQUOT},
      {"the disk full when synced", {::write, failWith(ENOSPC)}, ENOSPC},
      {"a read error of the device when synced", {::write, failWith(EIO)}, EIO},
  };
  for (const auto& c : cases) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"log.txt"_s);
    {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      ASSERT_EQ(old.write("old\n"), 4);
    }
    TLineStore store;
    for (int i = 0; i < 10; ++i) store.Append(u"a line of the log"_s);
    try {
      WriteLogFile(store, path, c.calls);
      ADD_FAILURE() << "no failure; case: " << c.name;
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(std::string(failure.what()), "Could not save the log to \"" + path.toStdString() +
                                                 "\": " + SystemReason(c.reason))
          << "case: " << c.name;
    }
    EXPECT_EQ(ReadAll(path), "old\n") << "case: " << c.name;
    EXPECT_EQ(Entries(folder.path()), QStringList{u"log.txt"_s}) << "case: " << c.name;
  }
  // Interrupted and partial writes are no failure.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(u"log.txt"_s);
  TLineStore store;
  for (int i = 0; i < 10; ++i) store.Append(u"a line of the log"_s);
  bool interrupted = false;
  const TFileCalls bumpy{[&](int fd, const void* data, std::size_t size) -> ssize_t {
                           interrupted = !interrupted;
                           if (interrupted) {
                             errno = EINTR;
                             return -1;
                           }
                           return writeSome(fd, data, size);
                         },
                         ::fsync};
  WriteLogFile(store, path, bumpy);
  EXPECT_EQ(ReadAll(path), QByteArray("a line of the log\n").repeated(10));
}

// The real view: Save As from its context menu and from Ctrl+S, the file chosen by a
// stand-in for the dialog, failures caught by a stand-in for the failure box.
class TSaveAs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFolder.isValid());
    gui::Application::SetFailureReport(
        [this](const std::string& text) { FFailures.push_back(text); });
    FView.OnChooseSaveFile = [this](QWidget* parent) {
      ++FAsked;
      EXPECT_EQ(parent, &FView);
      if (FWhileAsking) FWhileAsking();
      return FChosen;
    };
    FView.resize(535, 428);
    FView.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FView));
    FView.Append(u"first"_s);
    FView.Append(u"second \u2400"_s);
    FView.setFocus();
  }
  void TearDown() override { gui::Application::SetFailureReport({}); }

  // Opens the context menu as the menu key does and clicks the entry with that text.
  void ClickInContextMenu(const QString& entry) {
    QAction* clicked = nullptr;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      for (QAction* action : menu->actions()) {
        if (action->text() == entry) clicked = action;
      }
      if (clicked == nullptr) {
        menu->close();
        return;
      }
      EXPECT_TRUE(clicked->isEnabled());
      EXPECT_EQ(clicked->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(clicked).center());
    });
    QContextMenuEvent open(QContextMenuEvent::Keyboard, QPoint(10, 10),
                           FView.viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(FView.viewport(), &open);
    ASSERT_NE(clicked, nullptr) << "no entry " << entry.toStdString();
    QCoreApplication::processEvents();  // the dialog comes once the menu is gone
    // The desktop gives the window its focus back (the offscreen platform does not).
    FView.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FView));
  }

  QTemporaryDir FFolder;
  TLogView FView;
  QString FChosen;
  std::function<void()> FWhileAsking;
  int FAsked = 0;
  std::vector<std::string> FFailures;
};

TEST_F(TSaveAs, MenuEntryAndCtrlSSaveTheLogToTheChosenFile) {
  const struct {
    const char* name;
    bool byMenu;
  } ways[] = {{"context menu", true}, {"Ctrl+S", false}};
  for (const auto& way : ways) {
    FAsked = 0;
    FChosen = FFolder.filePath(QString::fromUtf8(way.name) + u".txt"_s);
    if (way.byMenu) {
      ClickInContextMenu(u"&Save As..."_s);
    } else {
      QTest::keyClick(&FView, Qt::Key_S, Qt::ControlModifier);
    }
    EXPECT_EQ(FAsked, 1) << way.name;
    EXPECT_EQ(ReadAll(FChosen), "first\nsecond \xe2\x90\x80\n") << way.name;
    EXPECT_TRUE(FFailures.empty()) << way.name;
  }
}

TEST_F(TSaveAs, NothingIsWrittenWhenTheDialogIsCancelled) {
  FChosen.clear();
  QTest::keyClick(&FView, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(FAsked, 1);
  EXPECT_TRUE(Entries(FFolder.path()).isEmpty());
  EXPECT_TRUE(FFailures.empty());
}

TEST_F(TSaveAs, SavesTheTextShownWhenAsked) {
  // A line that arrives while the dialog is open is in the log, not in the file.
  FChosen = FFolder.filePath(u"log.txt"_s);
  FWhileAsking = [this] { FView.Append(u"third"_s); };
  QTest::keyClick(&FView, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(ReadAll(FChosen), "first\nsecond \xe2\x90\x80\n");
  EXPECT_EQ(FView.LineCount(), 3);
}

TEST_F(TSaveAs, FailureGoesToTheFailureBoxWithTheReason) {
  FChosen = FFolder.filePath(u"missing/log.txt"_s);
  ClickInContextMenu(u"&Save As..."_s);
  ASSERT_EQ(FFailures.size(), 1u);
  EXPECT_EQ(FFailures[0], "Could not save the log to \"" + FChosen.toStdString() +
                              "\": " + SystemReason(ENOENT) + ".");
  EXPECT_TRUE(Entries(FFolder.path()).isEmpty());
  EXPECT_EQ(FView.LineCount(), 2) << "the log goes on as it was";
}

// What a node is, to see that a refused save left it as it was.
struct TNode {
  bool Exists = false;
  struct stat Status {};
  bool operator==(const TNode& other) const {
    const struct stat &a = Status, &b = other.Status;
    return Exists == other.Exists && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           a.st_mode == b.st_mode && a.st_rdev == b.st_rdev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
  }
};

TNode NodeAt(const QString& path) {
  TNode node;
  node.Exists = ::lstat(QFile::encodeName(path).constData(), &node.Status) == 0;
  return node;
}

// Save As replaces only a regular file, and never the one being recorded: whatever else
// the chosen name leads to is refused with the reason in the box and left as it was, its
// folder without a file more.
TEST_F(TSaveAs, ANameThatLeadsToNoFileOrToTheRecordingIsRefusedAndLeftAsItWas) {
  const QString recorded = FFolder.filePath(u"recorded.log"_s);
  FView.Recording().Start(recorded);
  ASSERT_TRUE(test::WaitUntil([&] { return ReadAll(recorded).count('\n') == 2; }, 10000,
                              [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }));

  // A device node of the test's own where it may make one (root), else the system's: no
  // save by anyone else could replace that one.
  QString device = u"/dev/null"_s;
  if (::geteuid() == 0) {
    device = FFolder.filePath(u"null"_s);
    ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  }
  const auto make = [&](const QString& name, auto how) {
    const QString path = FFolder.filePath(name);
    EXPECT_TRUE(how(QFile::encodeName(path))) << name.toStdString();
    return path;
  };
  const QString link = make(u"link-to-device"_s, [&](const QByteArray& at) {
    return ::symlink(QFile::encodeName(device).constData(), at.constData()) == 0;
  });
  const QString fifo =
      make(u"fifo"_s, [](const QByteArray& at) { return ::mkfifo(at.constData(), 0600) == 0; });
  const QString socket = make(u"socket"_s, [](const QByteArray& at) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, at.constData(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
  });
  const QString folder =
      make(u"folder"_s, [](const QByteArray& at) { return ::mkdir(at.constData(), 0700) == 0; });
  const QString recordedLink = make(u"recorded-link"_s, [&](const QByteArray& at) {
    return ::symlink("recorded.log", at.constData()) == 0;
  });
  const QString recordedName = make(u"recorded-name"_s, [&](const QByteArray& at) {
    return ::link(QFile::encodeName(recorded).constData(), at.constData()) == 0;
  });

  const std::string deviceReason = "it is a device, not a file";
  const std::string recordingReason = "it is being recorded to; stop recording first";
  const struct {
    const char* name;
    QString chosen;
    QString node;  // what must stay as it was
    std::string reason;
  } cases[] = {
      {"a device node", device, device, deviceReason},
      {"a link to a device", link, device, deviceReason},
      {"a FIFO", fifo, fifo, "it is a named pipe (FIFO), not a file"},
      {"a socket", socket, socket, "it is a socket, not a file"},
      {"a directory", folder, folder, SystemReason(EISDIR)},
      {"the file being recorded", recorded, recorded, recordingReason},
      {"a link to the file being recorded", recordedLink, recorded, recordingReason},
      {"another name of the file being recorded", recordedName, recorded, recordingReason},
  };
  const QStringList entries = Entries(FFolder.path());
  for (const auto& c : cases) {
    FFailures.clear();
    FChosen = c.chosen;
    const TNode before = NodeAt(c.node);
    const TNode chosenBefore = NodeAt(c.chosen);
    QTest::keyClick(&FView, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(FFailures, std::vector<std::string>{"Could not save the log to \"" +
                                                  c.chosen.toStdString() + "\": " + c.reason + "."})
        << "case: " << c.name;
    EXPECT_TRUE(NodeAt(c.node) == before) << "case: " << c.name;
    EXPECT_TRUE(NodeAt(c.chosen) == chosenBefore) << "case: " << c.name;
    EXPECT_EQ(Entries(FFolder.path()), entries) << "case: " << c.name;
  }
  EXPECT_TRUE(Entries(folder).isEmpty());

  // The recording goes on into its file.
  FView.Append(u"third"_s);
  FView.Recording().Stop();
  ASSERT_TRUE(test::WaitUntil([&] { return !FView.Recording().Ending(); }, 10000,
                              [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }));
  EXPECT_TRUE(ReadAll(recorded).endsWith(" third\n"));
  EXPECT_EQ(ReadAll(recorded).count('\n'), 3);
}

}  // namespace
}  // namespace vornapax::log
