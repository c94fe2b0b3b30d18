// The log saved to a file: the writing on its own, with targets that take it and targets
// that fail, and Save As from the real view's context menu and Ctrl+S.
#include "platform/gui/log_file.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gui/application.h"
#include "platform/gui/line_store.h"
#include "platform/gui/log_view.h"
#include "platform/gui/show_bytes.h"

namespace vornapax::gui {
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
      {"banner lines", {u"TCP/IP [HTTP] Quelport version D"_s, QString(), u"set port = 80"_s},
       "TCP/IP [HTTP] Quelport version D\n\nset port = 80\n"},
      // Bytes as the log shows them: control pictures, Latin-1 letters, UTF-8 as it came.
      {"received bytes", {ShowBytes("a\0b\r\xe9\xc3\xa9\xf0\x9f\x98\x80"sv)},
       "a\xe2\x90\x80" "b\xe2\x90\x8d\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80\n"},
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

TEST(WriteLogFile, ReplacesAnExistingFileWhole) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(u"log.txt"_s);
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(10000, 'o'));
  }
  TLineStore store;
  store.Append(u"short"_s);
  WriteLogFile(store, path);
  EXPECT_EQ(ReadAll(path), "short\n");
  EXPECT_EQ(Entries(folder.path()), QStringList{u"log.txt"_s});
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
      {"a folder in place of the file", u"taken"_s, "Filename refers to a directory"},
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

// The real view: Save As from its context menu and from Ctrl+S, the file chosen by a
// stand-in for the dialog, failures caught by a stand-in for the failure box.
class TSaveAs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFolder.isValid());
    Application::SetFailureReport([this](const std::string& text) { FFailures.push_back(text); });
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
  void TearDown() override { Application::SetFailureReport({}); }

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
  EXPECT_EQ(FFailures[0], "Could not save the log to \"" + FChosen.toStdString() + "\": " +
                              SystemReason(ENOENT) + ".");
  EXPECT_TRUE(Entries(FFolder.path()).isEmpty());
  EXPECT_EQ(FView.LineCount(), 2) << "the log goes on as it was";
}

}  // namespace
}  // namespace vornapax::gui
