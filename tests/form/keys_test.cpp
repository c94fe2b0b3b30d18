// The window's keys as a user presses them, each to the widget with the focus: the log's
// keys work wherever the focus is, the command box keeps its own editing keys, typing
// in the log goes to the command box, and Clear Log empties the log while a recording
// goes on.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "log/context_menu.h"
#include "log/find_bar.h"
#include "support/loopback.h"

namespace vornapax::test {
namespace {

using namespace Qt::Literals::StringLiterals;

class TKeys : public TFormFixture {
 protected:
  void SetUp() override {
    TFormFixture::SetUp();
    log::TLogView& log = *Form().Logger;
    log.OnChooseSaveFile = [this](QWidget*) {
      ++FSaveAsked;
      return QString();
    };
    log.Recording().OnChooseFile = [this](QWidget*) {
      ++FRecordAsked;
      return QString();
    };
  }

  // A key pressed as a user presses it: it goes to the widget with the focus.
  static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  }
  static void TypeText(const QString& text) {
    for (const QChar c : text) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
  }

  int FSaveAsked = 0;
  int FRecordAsked = 0;
};

TEST_F(TKeys, TheLogsKeysWorkWhereverTheFocusIs) {
  app::TMForm& form = Form();
  log::TLogView& log = *form.Logger;
  ASSERT_EQ(QApplication::focusWidget(), form.EditCommand) << "the command box at start";
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::function<bool()> done;
  } keys[] = {
      {"Ctrl+F opens the find bar", Qt::Key_F, Qt::ControlModifier,
       [&] { return log.Finding().IsOpen(); }},
      {"F3 opens it too", Qt::Key_F3, {}, [&] { return log.Finding().IsOpen(); }},
      {"Shift+F3 too", Qt::Key_F3, Qt::ShiftModifier, [&] { return log.Finding().IsOpen(); }},
      {"Ctrl+S asks for a file to save to", Qt::Key_S, Qt::ControlModifier,
       [&] { return FSaveAsked == 1; }},
      {"Ctrl+R asks for a file to record to", Qt::Key_R, Qt::ControlModifier,
       [&] { return FRecordAsked == 1; }},
      {"Ctrl+L clears the log", Qt::Key_L, Qt::ControlModifier,
       [&] { return log.LineCount() == 0; }},
  };
  QWidget* const places[] = {form.EditCommand, form.BtnSendCommand, form.Logger};
  for (QWidget* place : places) {
    for (const auto& key : keys) {
      const std::string where = key.name + (" from " + place->objectName().toStdString());
      log.Finding().Close();
      FSaveAsked = FRecordAsked = 0;
      log.Append(u"a line"_s);
      form.EditCommand->setText(u"typed"_s);
      place->setFocus();
      ASSERT_EQ(QApplication::focusWidget(), place) << where;
      Press(key.key, key.modifiers);
      EXPECT_TRUE(key.done()) << where;
      EXPECT_EQ(BoxText(), "typed") << where << ": the key typed nothing";
    }
  }
  EXPECT_TRUE(FFailures.empty());
}

TEST_F(TKeys, TheCommandBoxKeepsItsOwnEditingKeys) {
  app::TMForm& form = Form();
  log::TLogView& log = *form.Logger;
  QClipboard* clipboard = QGuiApplication::clipboard();
  const struct {
    const char* name;
    std::function<void()> keys;
    const char* text;       // the box's text after the keys
    const char* clipboard;  // the clipboard's after them
  } cases[] = {
      {"Ctrl+A selects the box's text",
       [] {
         Press(Qt::Key_A, Qt::ControlModifier);
         TypeText(u"x"_s);
       },
       "x", "before"},
      {"Ctrl+C copies the box's selection",
       [] {
         Press(Qt::Key_A, Qt::ControlModifier);
         Press(Qt::Key_C, Qt::ControlModifier);
       },
       "port 8080", "port 8080"},
      {"Ctrl+X cuts it",
       [] {
         Press(Qt::Key_Home, Qt::ShiftModifier);
         Press(Qt::Key_X, Qt::ControlModifier);
       },
       "", "port 8080"},
      {"Ctrl+V pastes", [] { Press(Qt::Key_V, Qt::ControlModifier); }, "port 8080before", "before"},
      {"Ctrl+Z undoes",
       [] {
         TypeText(u"9"_s);
         Press(Qt::Key_Z, Qt::ControlModifier);
       },
       "port 8080", "before"},
      {"Shift+Left and Backspace delete a character",
       [] {
         Press(Qt::Key_Left, Qt::ShiftModifier);
         Press(Qt::Key_Backspace);
       },
       "port 808", "before"},
  };
  for (const auto& c : cases) {
    // A selection in the log, that the box's keys must leave alone.
    log.Select({0, 0}, {0, 6});
    const QString logSelection = log.SelectedText();
    clipboard->setText(u"before"_s);
    form.EditCommand->setFocus();
    form.EditCommand->setText(u"port 8080"_s);
    form.EditCommand->end(false);
    c.keys();
    EXPECT_EQ(BoxText(), c.text) << c.name;
    EXPECT_EQ(clipboard->text().toStdString(), c.clipboard) << c.name;
    EXPECT_EQ(log.SelectedText(), logSelection) << c.name;
    EXPECT_EQ(QApplication::focusWidget(), form.EditCommand) << c.name;
  }
}

TEST_F(TKeys, TypingInTheLogGoesToTheCommandBoxAndTheLogKeepsItsOwnKeys) {
  app::TMForm& form = Form();
  log::TLogView& log = *form.Logger;
  for (int i = 0; i < 60; ++i) log.Append(u"line "_s + QString::number(i));

  // The log's own keys stay the log's: the focus stays and nothing is typed.
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } own[] = {
      {"Ctrl+A", Qt::Key_A, Qt::ControlModifier},
      {"Ctrl+C", Qt::Key_C, Qt::ControlModifier},
      {"Shift+Left", Qt::Key_Left, Qt::ShiftModifier},
      {"Up", Qt::Key_Up, {}},
      {"PageUp", Qt::Key_PageUp, {}},
      {"Home", Qt::Key_Home, {}},
      {"Ctrl+End", Qt::Key_End, Qt::ControlModifier},
  };
  form.EditCommand->setText(u"kept"_s);
  log.setFocus();
  for (const auto& key : own) {
    Press(key.key, key.modifiers);
    EXPECT_EQ(QApplication::focusWidget(), form.Logger) << key.name;
    EXPECT_EQ(BoxText(), "kept") << key.name;
  }
  log.SelectAll();
  Press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), log.SelectedText().replace(u"\r\n"_s, u"\n"_s));

  // A printable key moves the focus to the box and is typed there, after what it held.
  form.EditCommand->clear();
  log.setFocus();
  TypeText(u"H"_s);
  EXPECT_EQ(QApplication::focusWidget(), form.EditCommand);
  EXPECT_EQ(BoxText(), "H");
  TypeText(u"elp me"_s);
  EXPECT_EQ(BoxText(), "Help me");
  log.setFocus();
  Press(Qt::Key_Space);
  TypeText(u"!"_s);
  EXPECT_EQ(BoxText(), "Help me !") << "nothing typed is lost";

  // And runs as typed there.
  form.EditCommand->clear();
  log.setFocus();
  TypeText(u"help"_s);
  Press(Qt::Key_Return);
  EXPECT_EQ(BoxText(), "");
  EXPECT_EQ(CountLog("_help_"), 1u);
}

// Clear Log, from its key (in the command box) and from the menu, while the log is
// recorded: the log is empty and then shows only the new lines; the file keeps every line
// it had and gets the new ones; the panels, the listener and the command box stay.
TEST_F(TKeys, ClearLogEmptiesTheLogAndTheRecordingGoesOn) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  app::TMForm& form = Form();
  log::TLogView& log = *form.Logger;
  const QString path = folder.filePath(u"cleared.log"_s);
  log.Recording().Start(path);
  // What the file must hold: the lines held at the start, then every line appended.
  std::vector<std::string> expected = Log();
  QObject::connect(&log, &log::TLogView::LineAppended, &log,
                   [&](const QString& line) { expected.push_back(line.toStdString()); });

  const struct {
    const char* name;
    bool byMenu;
  } ways[] = {{"Ctrl+L", false}, {"the menu", true}};
  for (const auto& way : ways) {
    const std::size_t ended = CountLog("Waiting for connection....");
    {
      TLoopbackClient peer(FPort);
      peer.Send(std::string("before ") + way.name + "\r\n");
      ASSERT_TRUE(WaitForLogCount(std::string("[INCAME:]before ") + way.name, 1));
    }
    ASSERT_TRUE(WaitForDisconnects(ended + 1)) << way.name;
    const std::string panel1 = Panel(1);
    const std::string panel2 = Panel(2);
    form.EditCommand->setText(u"port"_s);
    form.EditCommand->setFocus();

    if (way.byMenu) {
      const log::TMenuEntry entry = log::ClickInContextMenu(log, u"C&lear Log"_s);
      EXPECT_TRUE(entry.Enabled) << way.name;
      EXPECT_EQ(entry.Shortcut, QKeySequence(Qt::CTRL | Qt::Key_L)) << way.name;
    } else {
      Press(Qt::Key_L, Qt::ControlModifier);
    }
    EXPECT_EQ(log.LineCount(), 0) << way.name;
    EXPECT_EQ(log.Shown().CharCount(), 0) << way.name;
    EXPECT_TRUE(log.Recording().Active()) << way.name;
    EXPECT_EQ(Panel(1), panel1) << way.name;
    EXPECT_EQ(Panel(2), panel2) << way.name;
    EXPECT_EQ(BoxText(), "port") << way.name;
    EXPECT_FALSE(log::ClickInContextMenu(log, u"C&lear Log"_s).Enabled)
        << way.name << ": nothing to clear";

    // The listener goes on: a new peer is answered, and the log shows what came since.
    TLoopbackClient peer(FPort);
    peer.Send(std::string("after ") + way.name + "\r\n\r\n");
    peer.ShutdownSend();
    EXPECT_EQ(peer.ReadToEnd(5000, Pump).substr(0, 15), "HTTP/1.0 200 OK") << way.name;
    ASSERT_TRUE(WaitForDisconnects(1)) << way.name;
    const std::vector<std::string> shown = Log();
    ASSERT_FALSE(shown.empty()) << way.name;
    EXPECT_EQ(shown.front(), "[SERVER] Connected !") << way.name;
    EXPECT_EQ(CountLog(std::string("[INCAME:]after ") + way.name), 1u) << way.name;
  }

  log.Recording().Stop();
  ASSERT_TRUE(WaitUntil([&] { return !log.Recording().Ending(); }, 10000, Pump));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList recorded = QString::fromUtf8(file.readAll()).split(u'\n');
  ASSERT_EQ(recorded.takeLast(), QString()) << "the last line is ended";
  ASSERT_EQ(recorded.size(), static_cast<qsizetype>(expected.size()));
  // A connection's lines carry its number in the record, and its connect line the peer.
  static const QRegularExpression connection(
      u"^#[0-9]+ (127\\.0\\.0\\.1:[0-9]+ (?=\\[SERVER\\] Connected !$))?"_s);
  int numbered = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    QString text = recorded[static_cast<qsizetype>(i)].mid(30);
    if (connection.match(text).hasMatch()) ++numbered;
    text.remove(connection);
    EXPECT_EQ(text.toStdString(), expected[i]) << "line " << i;
  }
  EXPECT_GT(numbered, 0);
  EXPECT_TRUE(FFailures.empty());
}

}  // namespace
}  // namespace vornapax::test
