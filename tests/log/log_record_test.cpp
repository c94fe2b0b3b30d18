// Recording the log to a file: what the file holds from a fresh start and from a full
// log, an existing file appended to, the menu and Ctrl+R, real targets that fail (a full
// device, a directory, FIFOs, paths that cannot be, a file size limit, a writer that
// cannot keep up) and the view's end writing the last line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "context_menu.h"
#include "log/log_recorder.h"
#include "log/log_view.h"
#include "log/show_bytes.h"
#include "platform/gui/application.h"
#include "support/descriptors.h"
#include "support/loopback.h"
#include "support/small_file_system.h"

namespace vornapax::log {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::WaitUntil;

void Pump() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ::usleep(1000);
}

std::string SystemReason(int error) { return qt_error_string(error).toStdString(); }

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "(cannot be read)";
  return file.readAll();
}

// "2026-12-19 01:23:45.678 +0100" for a moment, from Qt's own idea of local time.
QString StampOf(std::int64_t msecs) {
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs);
  const int offset = local.offsetFromUtc();
  const int minutes = std::abs(offset) / 60;
  return local.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) + (offset < 0 ? u" -"_s : u" +"_s) +
         QString::number(minutes / 60 * 100 + minutes % 60).rightJustified(4, u'0');
}

struct TRecorded {
  QString Stamp;
  QString Text;
};

// The lines of a recording; a line that is not stamp, blank, text fails the test.
std::vector<TRecorded> Recording(const QByteArray& bytes) {
  std::vector<TRecorded> lines;
  EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith('\n')) << "the last line is ended";
  EXPECT_FALSE(bytes.contains('\r')) << "LF line ends only";
  const QString text = QString::fromUtf8(bytes);
  EXPECT_EQ(text.toUtf8(), bytes) << "UTF-8";
  QStringList rows = text.split(u'\n');
  rows.removeLast();
  for (const QString& row : rows) {
    EXPECT_GE(row.size(), 30) << row.toStdString();
    EXPECT_EQ(row.mid(29, 1), u" "_s) << row.toStdString();
    lines.push_back({row.left(29), row.mid(30)});
  }
  return lines;
}

// The store's lines from first on, as a recording holds them.
std::vector<TRecorded> Expected(const TLineStore& store, int first = 0) {
  std::vector<TRecorded> lines;
  for (int i = first; i < store.LineCount(); ++i)
    lines.push_back({StampOf(store.Time(i)), store.Line(i)});
  return lines;
}

void ExpectSame(const std::vector<TRecorded>& got, const std::vector<TRecorded>& expected,
                const char* name) {
  ASSERT_EQ(got.size(), expected.size()) << "case: " << name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Stamp.toStdString(), expected[i].Stamp.toStdString())
        << "case: " << name << ", line " << i;
    EXPECT_EQ(got[i].Text.toStdString(), expected[i].Text.toStdString())
        << "case: " << name << ", line " << i;
  }
}

// A terminal whose other end nobody reads: it takes a few kilobytes, then holds every
// write.
struct TUnreadTerminal {
  TUnreadTerminal() {
    Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(Master, 0);
    EXPECT_EQ(::grantpt(Master), 0);
    EXPECT_EQ(::unlockpt(Master), 0);
    Path = QString::fromUtf8(::ptsname(Master));
  }
  ~TUnreadTerminal() { ::close(Master); }
  TUnreadTerminal(const TUnreadTerminal&) = delete;
  TUnreadTerminal& operator=(const TUnreadTerminal&) = delete;
  int Master = -1;
  QString Path;
};

// A real view, shown, with stand-ins for the file dialog and the failure box.
class TRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFolder.isValid());
    gui::Application::SetFailureReport(
        [this](const std::string& text) { FFailures.push_back(text); });
    Open();
  }
  void TearDown() override {
    FView.reset();
    gui::Application::SetFailureReport({});
  }

  void Open() {
    FView.reset();
    FFailures.clear();
    FChanges.clear();
    FView = std::make_unique<TLogView>();
    FView->resize(535, 428);
    FView->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FView.get()));
    FView->setFocus();
    QObject::connect(FView.get(), &TLogView::RecordingChanged, FView.get(),
                     [this](const QString& path) { FChanges.push_back(path.toStdString()); });
    FView->Recording().OnChooseFile = [this](QWidget* parent) {
      ++FAsked;
      EXPECT_EQ(parent, FView.get());
      return FChosen;
    };
  }

  // Stops the recording and waits until the writer has written its last line.
  void StopAndWait() {
    FView->Recording().Stop();
    ASSERT_TRUE(WaitUntil([&] { return !FView->Recording().Ending(); }, 10000, Pump));
  }
  bool WaitForFailure() {
    return WaitUntil([&] { return !FFailures.empty(); }, 10000, Pump);
  }

  QTemporaryDir FFolder;
  std::unique_ptr<TLogView> FView;
  std::vector<std::string> FFailures;
  std::vector<std::string> FChanges;  // every path RecordingChanged gave, in order
  QString FChosen;
  int FAsked = 0;
};

TEST_F(TRecordTest, TheFileGetsTheLinesHeldThenEachNewOneWithItsLocalTime) {
  const struct {
    const char* name;
    int heldBefore;  // lines of 100 characters appended before the recording starts
  } cases[] = {{"a fresh start", 0}, {"a full log", 1000}};
  for (const auto& c : cases) {
    Open();
    for (int i = 0; i < c.heldBefore; ++i)
      FView->Append(QString::number(i).leftJustified(100, u'.'));
    const int held = FView->LineCount();
    if (c.heldBefore > 0) {
      ASSERT_LT(held, c.heldBefore) << "the log has rolled";
      ASSERT_GT(FView->Store().CharCount(), TLineStore::Capacity - 102) << "and is full";
    }
    const QString path = FFolder.filePath(QString::fromUtf8(c.name) + u".log"_s);
    FView->Recording().Start(path);
    EXPECT_TRUE(FView->Recording().Active()) << "case: " << c.name;
    EXPECT_EQ(FView->Recording().Path(), path) << "case: " << c.name;
    // As the log shows them: a control byte as its picture, UTF-8 as its characters.
    FView->Append(ShowBytes("caf\xc3\xa9 \x01 <U+202E>"));
    FView->Append(QString());
    FView->Append(u"last"_s);
    StopAndWait();
    EXPECT_FALSE(FView->Recording().Active()) << "case: " << c.name;
    const std::vector<TRecorded> recorded = Recording(ReadAll(path));
    ExpectSame(recorded, Expected(FView->Store()), c.name);
    EXPECT_EQ(recorded.size(), static_cast<std::size_t>(held + 3)) << "case: " << c.name;
    EXPECT_TRUE(ReadAll(path).contains(" caf\xc3\xa9 \xe2\x90\x81 <U+202E>\n"))
        << "case: " << c.name;
    EXPECT_EQ(FChanges, (std::vector<std::string>{path.toStdString(), ""})) << "case: " << c.name;
    EXPECT_TRUE(FFailures.empty()) << "case: " << c.name;
  }
}

TEST_F(TRecordTest, AnExistingFileIsAppendedTo) {
  const QString path = FFolder.filePath(u"kept.log"_s);
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("a line from before\n");
  }
  FView->Append(u"first session"_s);
  FView->Recording().Start(path);
  StopAndWait();
  FView->Append(u"second session"_s);
  FView->Recording().Start(path);
  StopAndWait();
  const QByteArray bytes = ReadAll(path);
  ASSERT_TRUE(bytes.startsWith("a line from before\n"));
  const std::vector<TRecorded> recorded = Recording(bytes.mid(19));
  std::vector<TRecorded> expected = Expected(FView->Store(), 0);  // the first session's line
  expected.resize(1);
  const std::vector<TRecorded> both = Expected(FView->Store(), 0);
  expected.insert(expected.end(), both.begin(), both.end());  // the second: both lines held
  ExpectSame(recorded, expected, "two sessions");
  EXPECT_TRUE(FFailures.empty());
}

// Whatever the file ended in, each recorded line starts a line of its own.
TEST_F(TRecordTest, AFileThatEndsInATornLineGetsALineEndFirst) {
  const struct {
    const char* name;
    QByteArray before;  // the file's bytes before the recording; none: no file
    QByteArray kept;    // what the recording's lines follow
  } cases[] = {
      {"no file", QByteArray(), ""},
      {"an empty file", "", ""},
      {"a file of whole lines", "whole\n", "whole\n"},
      {"a file that ends in a torn line", "whole\ntorn", "whole\ntorn\n"},
  };
  for (const auto& c : cases) {
    Open();
    const QString path = FFolder.filePath(QString::fromUtf8(c.name) + u".log"_s);
    if (!c.before.isNull()) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.before);
    }
    FView->Append(u"recorded"_s);
    FView->Recording().Start(path);
    StopAndWait();
    const QByteArray bytes = ReadAll(path);
    EXPECT_TRUE(bytes.startsWith(c.kept)) << "case: " << c.name;
    ExpectSame(Recording(bytes.mid(c.kept.size())), Expected(FView->Store()), c.name);
    EXPECT_TRUE(FFailures.empty()) << "case: " << c.name;
  }
}

TEST_F(TRecordTest, LinesReachTheFileWhileTheRecordingGoesOn) {
  const QString path = FFolder.filePath(u"live.log"_s);
  FView->Recording().Start(path);
  FView->Append(u"written before any stop"_s);
  EXPECT_TRUE(
      WaitUntil([&] { return ReadAll(path).contains(" written before any stop\n"); }, 10000, Pump));
  EXPECT_TRUE(FView->Recording().Active());
  StopAndWait();
}

TEST_F(TRecordTest, TheMenuAndCtrlRStartAndStopAndACancelledDialogRecordsNothing) {
  FView->Append(u"held"_s);
  FChosen = FFolder.filePath(u"menu.log"_s);
  const TMenuEntry record = ClickInContextMenu(*FView, u"&Record to File..."_s);
  EXPECT_TRUE(record.Enabled);
  EXPECT_EQ(record.Shortcut, QKeySequence(Qt::CTRL | Qt::Key_R));
  EXPECT_EQ(FAsked, 1);
  ASSERT_TRUE(FView->Recording().Active());
  EXPECT_FALSE(ClickInContextMenu(*FView, u"&Record to File..."_s).Enabled)
      << "one recording at a time";
  EXPECT_EQ(FAsked, 1);

  const TMenuEntry stop = ClickInContextMenu(*FView, u"Sto&p Recording"_s);
  EXPECT_TRUE(stop.Enabled);
  EXPECT_EQ(stop.Shortcut, QKeySequence(Qt::CTRL | Qt::Key_R));
  EXPECT_FALSE(FView->Recording().Active());
  EXPECT_FALSE(ClickInContextMenu(*FView, u"Sto&p Recording"_s).Enabled);

  FChosen = FFolder.filePath(u"key.log"_s);
  QTest::keyClick(FView.get(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(FAsked, 2);
  EXPECT_TRUE(FView->Recording().Active());
  QTest::keyClick(FView.get(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_FALSE(FView->Recording().Active());
  EXPECT_EQ(FAsked, 2) << "stopping asks nothing";

  FChosen.clear();
  QTest::keyClick(FView.get(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(FAsked, 3);
  EXPECT_FALSE(FView->Recording().Active());
  ASSERT_TRUE(WaitUntil([&] { return !FView->Recording().Ending(); }, 10000, Pump));
  EXPECT_EQ(QDir(FFolder.path()).entryList(QDir::Files),
            (QStringList{u"key.log"_s, u"menu.log"_s}));
  EXPECT_EQ(Recording(ReadAll(FFolder.filePath(u"key.log"_s))).size(), 1u);
  EXPECT_TRUE(FFailures.empty());
}

// A recording that cannot start, for want of a descriptor (for the eventfd its writers
// poke) or of a thread, says so in the failure box, from the key and from the menu
// alike; nothing records, the log goes on, and the next start records.
TEST_F(TRecordTest, ARecordingThatCannotStartSaysWhyAndTheLogGoesOn) {
  const struct {
    const char* name;
    bool byKey;  // Ctrl+R, or the menu's entry
    bool noFd;   // no descriptor left; otherwise no thread to be had
    int error;
  } cases[] = {
      {"the key, no descriptor", true, true, EMFILE},
      {"the menu, no descriptor", false, true, EMFILE},
      {"the key, no thread", true, false, EAGAIN},
      {"the menu, no thread", false, false, EAGAIN},
  };
  for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks need a descriptor of their own (a pipe, to tell whether
    // memory can be read): with none left they report the program's objects as invalid.
    if (c.noFd) continue;
#endif
    Open();
    FAsked = 0;
    FView->Append(u"held"_s);
    FChosen = FFolder.filePath(QString::fromUtf8(c.name) + u".log"_s);
    const TLogRecording::TStartRecorder real = FView->Recording().OnStartRecorder;
    if (!c.noFd) {
      FView->Recording().OnStartRecorder =
          [](const QString&, std::function<void()>) -> std::unique_ptr<TLogRecorder> {
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
      };
    }
    {
      test::TDescriptorLimit limit;
      if (c.noFd) {
        // The lowest free number is the one the eventfd would get.
        const std::vector<bool> open = test::OpenDescriptorNumbers();
        rlim_t lowestFree = 0;
        while (lowestFree < open.size() && open[lowestFree]) ++lowestFree;
        ASSERT_TRUE(limit.Set(lowestFree)) << "case: " << c.name;
      }
      if (c.byKey) {
        QTest::keyClick(FView.get(), Qt::Key_R, Qt::ControlModifier);
      } else {
        EXPECT_TRUE(ClickInContextMenu(*FView, u"&Record to File..."_s).Enabled)
            << "case: " << c.name;
      }
    }
    EXPECT_EQ(FAsked, 1) << "case: " << c.name;
    ASSERT_EQ(FFailures.size(), 1u) << "case: " << c.name;
    EXPECT_EQ(FFailures[0], "Recording the log to \"" + FChosen.toStdString() +
                                "\" could not start: " + SystemReason(c.error) + ".")
        << "case: " << c.name;
    EXPECT_FALSE(FView->Recording().Active()) << "case: " << c.name;
    EXPECT_TRUE(FChanges.empty()) << "case: " << c.name;
    FView->Append(u"the log goes on"_s);
    EXPECT_EQ(FView->LineCount(), 2) << "case: " << c.name;

    FView->Recording().OnStartRecorder = real;
    QTest::keyClick(FView.get(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(FView->Recording().Active()) << "case: " << c.name;
    StopAndWait();
    EXPECT_EQ(Recording(ReadAll(FChosen)).size(), 2u) << "case: " << c.name;
    EXPECT_EQ(FFailures.size(), 1u) << "case: " << c.name;
  }
}

// A target that fails ends the recording with the system's reason and the lines that did
// not reach it in the failure box; the log goes on.
TEST_F(TRecordTest, FailingTargetsEndTheRecordingAndSayWhy) {
  ASSERT_TRUE(QDir(FFolder.path()).mkdir(u"taken"_s));
  {
    QFile file(FFolder.filePath(u"file.txt"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QByteArray fifo = QFile::encodeName(FFolder.filePath(u"fifo"_s));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  const QString fifoReason = u"it is a named pipe (FIFO), not a file"_s;
  const struct {
    const char* name;
    QString target;
    QString reason;
    bool reader;  // a reader holds the FIFO open
  } cases[] = {
      {"a full device", u"/dev/full"_s, QString::fromStdString(SystemReason(ENOSPC)), false},
      {"a directory", FFolder.filePath(u"taken"_s), QString::fromStdString(SystemReason(EISDIR)),
       false},
      {"a FIFO nobody reads", FFolder.filePath(u"fifo"_s), fifoReason, false},
      {"a FIFO with a reader", FFolder.filePath(u"fifo"_s), fifoReason, true},
      {"a path under a file", FFolder.filePath(u"file.txt/log.txt"_s),
       QString::fromStdString(SystemReason(ENOTDIR)), false},
      {"a folder that does not exist", FFolder.filePath(u"missing/log.txt"_s),
       QString::fromStdString(SystemReason(ENOENT)), false},
  };
  for (const auto& c : cases) {
    Open();
    const int reader = c.reader ? ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    FView->Append(u"one"_s);
    FView->Append(u"two"_s);
    FView->Append(u"three"_s);
    FView->Recording().Start(c.target);
    ASSERT_TRUE(WaitForFailure()) << "case: " << c.name;
    ASSERT_EQ(FFailures.size(), 1u) << "case: " << c.name;
    EXPECT_EQ(FFailures[0], ("Recording the log to \"" + c.target + "\" stopped: " + c.reason +
                             ". 3 lines were not written.")
                                .toStdString())
        << "case: " << c.name;
    EXPECT_FALSE(FView->Recording().Active()) << "case: " << c.name;
    EXPECT_EQ(FChanges, (std::vector<std::string>{c.target.toStdString(), ""}))
        << "case: " << c.name;
    FView->Append(u"the log goes on"_s);
    EXPECT_EQ(FView->LineCount(), 4) << "case: " << c.name;
    if (reader >= 0) {
      char byte;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "case: " << c.name << ": nothing was written";
      ::close(reader);
    }
  }
  EXPECT_EQ(QDir(FFolder.filePath(u"taken"_s)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList());
}

TEST_F(TRecordTest, AReadOnlyFolderRefusesTheFile) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into a read-only folder: its permission bits do not apply";
  const QString folder = FFolder.filePath(u"read-only"_s);
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
  FView->Append(u"one"_s);
  const QString path = folder + u"/log.txt"_s;
  FView->Recording().Start(path);
  ASSERT_TRUE(WaitForFailure());
  EXPECT_EQ(FFailures[0], ("Recording the log to \"" + path +
                           "\" stopped: " + QString::fromStdString(SystemReason(EACCES)) +
                           ". 1 line was not written.")
                              .toStdString());
  EXPECT_FALSE(FView->Recording().Active());
  ::chmod(QFile::encodeName(folder).constData(), 0755);
}

// The file size limit (which root is held to as well) stops the writes part way, in the
// middle of a line: the lines that fit whole are in the file, the torn one is not, and the
// box counts the others.
TEST_F(TRecordTest, AFileThatTakesNoMoreKeepsTheLinesThatFitAndCountsTheRest) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto restore = [&] {
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_DFL);
  };
  // 29 characters of date and time, a blank, 69 characters and LF: 100 bytes a line.
  for (int i = 0; i < 25; ++i) FView->Append(QString::number(i).leftJustified(69, u'.'));
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1050, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const QString path = FFolder.filePath(u"limited.log"_s);
  FView->Recording().Start(path);
  const bool failed = WaitForFailure();
  restore();
  ASSERT_TRUE(failed);
  EXPECT_EQ(FFailures[0], ("Recording the log to \"" + path +
                           "\" stopped: " + QString::fromStdString(SystemReason(EFBIG)) +
                           ". 15 lines were not written.")
                              .toStdString());
  std::vector<TRecorded> expected = Expected(FView->Store());
  expected.resize(10);
  ExpectSame(Recording(ReadAll(path)), expected, "limited");
}

// A terminal nobody reads takes a few kilobytes and then holds every write: the lines
// wait in the queue until its bound, and then the recording ends without waiting.
TEST_F(TRecordTest, AWriterThatCannotKeepUpEndsTheRecordingAtTheQueueBound) {
  const TUnreadTerminal unread;
  const QString& terminal = unread.Path;
  FView->Recording().Start(terminal);
  const QString line(1000, u'w');
  int appended = 0;
  // The bound of 16 MiB holds about 8,000 such lines.
  while (FFailures.empty() && appended < 40000) {
    FView->Append(line);
    if (++appended % 100 == 0) QCoreApplication::processEvents();
  }
  ASSERT_TRUE(WaitForFailure());
  EXPECT_GT(appended, 8000);
  const std::string start =
      "Recording the log to \"" + terminal.toStdString() +
      "\" stopped: the disk does not keep up: more than 16 MiB of lines waited "
      "to be written. ";
  EXPECT_EQ(FFailures[0].substr(0, start.size()), start);
  EXPECT_TRUE(FFailures[0].ends_with(" lines were not written.")) << FFailures[0];
  EXPECT_FALSE(FView->Recording().Active());
  FView->Append(u"the log goes on"_s);
  EXPECT_EQ(FView->Line(FView->LineCount() - 1), u"the log goes on"_s);
  // The failure gives up the write that waits, and the writer ends.
  EXPECT_TRUE(WaitUntil([&] { return !FView->Recording().Ending(); }, 10000, Pump));
  EXPECT_EQ(FFailures.size(), 1u) << "one failure, one box";
}

TEST_F(TRecordTest, TheViewsEndWritesTheLastLine) {
  const QString path = FFolder.filePath(u"end.log"_s);
  FView->Recording().Start(path);
  for (int i = 0; i < 1000; ++i) FView->Append(u"line "_s + QString::number(i));
  FView.reset();  // at once: the writer has had no time of its own
  const std::vector<TRecorded> recorded = Recording(ReadAll(path));
  ASSERT_EQ(recorded.size(), 1000u);
  EXPECT_EQ(recorded.back().Text, u"line 999"_s);
  EXPECT_TRUE(FFailures.empty());
}

// The path is what is recorded to: a file deleted, renamed away (as log rotation does) or
// replaced gets no more lines, the name gets them, and a name that cannot be opened again
// ends the recording with the reason and the lines it did not get.
TEST_F(TRecordTest, TheRecordingFollowsItsName) {
  const QString folder = FFolder.filePath(u"logs"_s);
  const QString path = folder + u"/record.log"_s;
  const QString rotated = FFolder.filePath(u"record.log.1"_s);
  const auto at = [](const QString& name) { return QFile::encodeName(name); };
  const QString lost = u"the file is no longer at its name, and opening the name again failed: "_s;
  const struct {
    const char* name;
    std::function<bool()> change;  // done to the file once it holds the first line
    QByteArray after;              // what the path holds before the second line
    QString reason;                // empty: the recording goes on
  } cases[] = {
      {"deleted", [&] { return ::unlink(at(path).constData()) == 0; }, "", {}},
      {"renamed away",
       [&] { return ::rename(at(path).constData(), at(rotated).constData()) == 0; },
       "",
       {}},
      {"renamed away, a new file made in its place",
       [&] {
         if (::rename(at(path).constData(), at(rotated).constData()) != 0) return false;
         QFile made(path);
         return made.open(QIODevice::WriteOnly) && made.write("made\n") == 5;
       },
       "made\n",
       {}},
      {"replaced by another file",
       [&] {
         QFile other(folder + u"/other"_s);
         return other.open(QIODevice::WriteOnly) && other.write("other") == 5 &&
                ::rename(at(folder + u"/other"_s).constData(), at(path).constData()) == 0;
       },
       "other\n",
       {}},
      {"replaced by a FIFO",
       [&] {
         return ::mkfifo(at(folder + u"/fifo"_s).constData(), 0600) == 0 &&
                ::rename(at(folder + u"/fifo"_s).constData(), at(path).constData()) == 0;
       },
       {},
       lost + u"it is a named pipe (FIFO), not a file"_s},
      {"renamed away, its folder removed",
       [&] {
         return ::rename(at(path).constData(), at(rotated).constData()) == 0 &&
                ::rmdir(at(folder).constData()) == 0;
       },
       {},
       lost + QString::fromStdString(SystemReason(ENOENT))},
  };
  for (const auto& c : cases) {
    Open();
    ::unlink(at(rotated).constData());
    ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkdir(folder)) << "case: " << c.name;
    FView->Append(u"first"_s);
    FView->Recording().Start(path);
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(path).endsWith(" first\n"); }, 10000, Pump))
        << "case: " << c.name;
    const QByteArray firstLine = ReadAll(path);
    ASSERT_TRUE(c.change()) << "case: " << c.name;
    FView->Append(u"second"_s);
    FView->Append(u"third"_s);
    if (c.reason.isEmpty()) {
      StopAndWait();
      EXPECT_TRUE(FFailures.empty()) << "case: " << c.name;
      const QByteArray bytes = ReadAll(path);
      EXPECT_TRUE(bytes.startsWith(c.after)) << "case: " << c.name;
      ExpectSame(Recording(bytes.mid(c.after.size())), Expected(FView->Store(), 1), c.name);
    } else {
      ASSERT_TRUE(WaitForFailure()) << "case: " << c.name;
      EXPECT_EQ(FFailures,
                std::vector<std::string>{("Recording the log to \"" + path +
                                          "\" stopped: " + c.reason + ". 2 lines were not written.")
                                             .toStdString()})
          << "case: " << c.name;
      EXPECT_FALSE(FView->Recording().Active()) << "case: " << c.name;
      EXPECT_EQ(FChanges, (std::vector<std::string>{path.toStdString(), ""})) << "case: " << c.name;
    }
    // The file that lost its name got nothing after the change.
    if (QFile::exists(rotated)) {
      EXPECT_EQ(ReadAll(rotated), firstLine) << "case: " << c.name;
    }
  }
}

// A disk that fills: the box says so and counts the lines the file did not get, the file
// ends in the last whole line, and a recording to it once there is room again goes on
// from there on a line of its own.
TEST_F(TRecordTest, AFullDiskLeavesWholeLinesOnly) {
  const QString disk = FFolder.filePath(u"disk"_s);
  ASSERT_TRUE(QDir().mkdir(disk));
  const test::TSmallFileSystem small(disk, "16k");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const QString ballast = disk + u"/ballast"_s;
  {
    QFile file(ballast);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(8192, 'b')), 8192);
  }
  // 29 characters of date and time, a blank, 69 characters and LF: 100 bytes a line; 30
  // KB in all, where 8 KiB are free, which no whole number of lines fills.
  for (int i = 0; i < 300; ++i) FView->Append(QString::number(i).leftJustified(69, u'.'));
  const QString path = disk + u"/record.log"_s;
  FView->Recording().Start(path);
  ASSERT_TRUE(WaitForFailure());
  const std::vector<TRecorded> kept = Recording(ReadAll(path));
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LT(kept.size(), 300u);
  EXPECT_EQ(FFailures, std::vector<std::string>{"Recording the log to \"" + path.toStdString() +
                                                "\" stopped: " + SystemReason(ENOSPC) + ". " +
                                                std::to_string(300 - kept.size()) +
                                                " lines were not written."});
  std::vector<TRecorded> expected = Expected(FView->Store());
  expected.resize(kept.size());
  ExpectSame(kept, expected, "the full disk");

  ASSERT_TRUE(QFile::remove(ballast));
  Open();
  FView->Append(u"once there is room"_s);
  FView->Recording().Start(path);
  StopAndWait();
  const std::vector<TRecorded> both = Recording(ReadAll(path));
  ASSERT_EQ(both.size(), kept.size() + 1);
  EXPECT_EQ(both.back().Text, u"once there is room"_s);
  EXPECT_TRUE(FFailures.empty());
}

// The writer threads of the process, by the name they go by. A thread that has been
// joined may be listed a moment longer, until the system has taken it away.
int RecorderThreads() {
  int count = 0;
  for (const QString& task :
       QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(u"/proc/self/task/"_s + task + u"/comm"_s);
    if (comm.open(QIODevice::ReadOnly) &&
        comm.readAll().trimmed() == QByteArray(TLogRecorder::ThreadName)) {
      ++count;
    }
  }
  return count;
}

// More than a terminal takes before it holds the writes.
void AppendMoreThanATerminalTakes(TLogView& view) {
  for (int i = 0; i < 300; ++i) view.Append(QString(1000, u't'));
}

// A stopped recording whose file takes nothing is given up after the limit, with a box
// that says so; its writer does not stay.
TEST_F(TRecordTest, AStoppedRecordingThatCannotWriteIsGivenUp) {
  FView->Recording().EndLimit = std::chrono::milliseconds(100);
  const TUnreadTerminal terminal;
  FView->Recording().Start(terminal.Path);
  AppendMoreThanATerminalTakes(*FView);
  FView->Recording().Stop();
  ASSERT_TRUE(WaitUntil([&] { return !FView->Recording().Ending(); }, 10000, Pump));
  ASSERT_EQ(FFailures.size(), 1u);
  const std::string start = "Recording the log to \"" + terminal.Path.toStdString() +
                            "\" stopped: the file took more than 100 ms to take the last lines. ";
  EXPECT_EQ(FFailures[0].substr(0, start.size()), start);
  EXPECT_TRUE(FFailures[0].ends_with(" lines were not written.")) << FFailures[0];
  EXPECT_TRUE(WaitUntil([] { return RecorderThreads() == 0; }, 10000));
}

// The end waits its limit for all recordings together, however many cannot write, then
// gives them up: it ends, no writer stays, and each failure is told once, on standard
// error unless a box has shown it already.
TEST_F(TRecordTest, TheEndIsBoundedWhateverTheRecordingsDo) {
  FView->Recording().EndLimit = std::chrono::milliseconds(200);
  const TUnreadTerminal shown, stopped1, stopped2, active;
  // The first fails at a small queue bound while its writer waits for the terminal: the
  // box tells it, and the writer ends with it.
  const auto start = FView->Recording().OnStartRecorder;
  FView->Recording().OnStartRecorder = [&](const QString& path, std::function<void()> onFailed) {
    return path == shown.Path ? std::make_unique<TLogRecorder>(path, std::move(onFailed), 64 << 10)
                              : start(path, std::move(onFailed));
  };
  FView->Recording().Start(shown.Path);
  for (int i = 0; i < 1000 && FFailures.empty(); ++i) {
    FView->Append(QString(1000, u's'));
    if (i % 50 == 0) Pump();
  }
  ASSERT_TRUE(WaitForFailure());
  ASSERT_TRUE(WaitUntil([&] { return !FView->Recording().Ending(); }, 10000, Pump));
  // Two stopped and one still recording, each held by its terminal; no event is handled
  // from here on, so no stop's own limit gives one of them up before the end.
  for (const TUnreadTerminal* terminal : {&stopped1, &stopped2, &active}) {
    FView->Recording().Start(terminal->Path);
    AppendMoreThanATerminalTakes(*FView);
  }
  ASSERT_EQ(RecorderThreads(), 3);

  const QString errors = FFolder.filePath(u"stderr"_s);
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int into =
      ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(into, 0);
  ::dup2(into, 2);
  FView.reset();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(into);

  EXPECT_TRUE(WaitUntil([] { return RecorderThreads() == 0; }, 10000));
  const QList<QByteArray> told = ReadAll(errors).split('\n');
  ASSERT_EQ(told.size(), 4) << ReadAll(errors).toStdString();  // three lines, each ended
  for (const TUnreadTerminal* terminal : {&stopped1, &stopped2, &active}) {
    const std::string begin = "Vornapax: Recording the log to \"" + terminal->Path.toStdString() +
                              "\" stopped: the file took more than 200 ms to take the last lines. ";
    EXPECT_EQ(std::ranges::count_if(told,
                                    [&](const QByteArray& line) {
                                      return line.toStdString().starts_with(begin) &&
                                             line.endsWith(" lines were not written.");
                                    }),
              1)
        << terminal->Path.toStdString();
  }
  EXPECT_FALSE(ReadAll(errors).contains(shown.Path.toUtf8() + '"')) << "shown in the box already";
  EXPECT_EQ(FFailures.size(), 1u);
}

// The recorder alone: however the file holds up, the queue stays within its bound.
TEST(LogRecorder, TheQueueStaysWithinItsBound) {
  const TUnreadTerminal terminal;
  constexpr std::size_t Bound = 256 * 1024;
  bool failed = false;
  TLogRecorder recorder(
      terminal.Path, [&] { failed = true; }, Bound);
  const QString line(500, u'q');
  int added = 0;
  std::size_t most = 0;
  while (recorder.Add(0, line) && added < 100000) {
    ++added;
    most = std::max(most, recorder.QueuedBytes());
  }
  EXPECT_TRUE(failed);
  EXPECT_LE(most, Bound);
  EXPECT_GT(most, Bound - 2 * 500 - TLogRecorder::LineOverhead - 1) << "the bound was reached";
  const TLogRecorder::TOutcome outcome = recorder.Outcome();
  EXPECT_TRUE(outcome.Failed);
  EXPECT_EQ(outcome.Given, static_cast<std::uint64_t>(added) + 1);
  EXPECT_EQ(recorder.QueuedBytes() <= Bound, true);
  EXPECT_FALSE(recorder.Add(0, line)) << "a failed recording takes no more";
  recorder.Stop();  // the failure gave up the write that waited, and the writer ends
  EXPECT_TRUE(recorder.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
}

}  // namespace
}  // namespace vornapax::log
