// The log's find bar, times column and recording in the real window: the designed
// geometry while the bar is closed, the caption and the log's description while
// recording, and the window's end writing every line the log got.
#include <QAccessible>
#include <QFile>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>

#include "form_fixture.h"
#include "log/find_bar.h"

namespace vornapax::test {
namespace {

using namespace Qt::Literals::StringLiterals;

class TLogTools : public TFormFixture {};

TEST_F(TLogTools, TheFindBarTakesRoomFromTheLogOnlyWhileOpen) {
  app::TMForm& form = Form();
  const QRect designed[] = {{0, 0, 535, 65}, {0, 65, 535, 428}, {0, 493, 535, 19}};
  QWidget* const controls[] = {form.GroupBox1, form.Logger, form.StatusBar};
  const QRect textArea = form.Logger->viewport()->geometry();

  QTest::keyClick(form.EditCommand, Qt::Key_F, Qt::ControlModifier);  // from the command box
  ASSERT_TRUE(form.Logger->Finding().IsOpen());
  EXPECT_EQ(QApplication::focusWidget(), form.Logger->Finding().Bar()->Field());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(controls[i]->geometry(), designed[i]) << i;
  const QRect bar = form.Logger->Finding().Bar()->geometry().translated(form.Logger->pos());
  EXPECT_TRUE(form.Logger->geometry().contains(bar)) << "the bar lies inside the log";
  EXPECT_LT(form.Logger->viewport()->height(), textArea.height());

  QTest::keyClicks(form.Logger->Finding().Bar()->Field(), u"Server"_s);
  EXPECT_EQ(form.Logger->SelectedText(), u"Server"_s);
  // Tab goes on from the bar to the command box, as it does from the log.
  form.Logger->Finding().Bar()->CloseButton()->setFocus();
  QTest::keyClick(form.Logger->Finding().Bar()->CloseButton(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form.EditCommand);

  form.Logger->Finding().Close();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(controls[i]->geometry(), designed[i]) << i;
  EXPECT_EQ(form.Logger->viewport()->geometry(), textArea);
  EXPECT_EQ(form.windowTitle(), "TCP/IP [HTTP] tester");
}

TEST_F(TLogTools, TheCaptionAndTheLogsDescriptionTellOfARecording) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  app::TMForm& form = Form();
  const QString description = form.Logger->accessibleDescription();
  const QString path = folder.filePath(u"session.log"_s);
  form.Logger->Recording().Start(path);
  EXPECT_EQ(form.windowTitle(), "TCP/IP [HTTP] tester - recording to session.log");
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->text(QAccessible::Name), "TCP/IP [HTTP] tester - recording to session.log");
  QAccessibleInterface* log = QAccessible::queryAccessibleInterface(form.Logger);
  EXPECT_EQ(log->text(QAccessible::Description), description + u"; recording to "_s + path);
  // The panels keep their texts.
  EXPECT_EQ(Panel(1), "DISCONNECTED");

  form.Logger->Recording().Stop();
  EXPECT_EQ(form.windowTitle(), "TCP/IP [HTTP] tester");
  EXPECT_EQ(log->text(QAccessible::Description), description);
  ASSERT_TRUE(WaitUntil([&] { return !form.Logger->Recording().Ending(); }, 10000, Pump));
  EXPECT_TRUE(FFailures.empty());
}

// The window's end (as after SIGTERM: the window closes, FormDestroy stops the listener)
// writes every line the log got, the disconnections of the shutdown included.
TEST_F(TLogTools, TheWindowsEndWritesEveryLineTheLogGot) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(u"end.log"_s);
  Form().Logger->Recording().Start(path);
  TLoopbackClient peer(FPort);
  peer.Send("the last line\r\n");
  ASSERT_TRUE(WaitForLogCount("[INCAME:]the last line", 1));
  std::vector<std::string> lines = Log();
  FForm->close();
  FForm.reset();

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList recorded = QString::fromUtf8(file.readAll()).split(u'\n');
  ASSERT_EQ(recorded.takeLast(), QString()) << "the last line is ended";
  // After them, the disconnection that the stop made, which the log got at its end.
  for (const char* line : {"[SERVER] Disconnected.", "", "Waiting for connection....", ""})
    lines.push_back(line);
  ASSERT_EQ(recorded.size(), static_cast<qsizetype>(lines.size()));
  // The connection's lines carry its number, and its connect line the peer as well.
  const auto connected = std::find(lines.begin(), lines.end(), "[SERVER] Connected !");
  ASSERT_NE(connected, lines.end());
  const std::string peerAddress = connected[1].substr(std::string("- ip = ").size());
  for (auto line = connected; line != lines.end(); ++line) {
    *line = (line == connected ? "#1 " + peerAddress + " " : std::string("#1 ")) + *line;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(recorded[static_cast<qsizetype>(i)].mid(30).toStdString(), lines[i]) << "line " << i;
  }
}

}  // namespace
}  // namespace vornapax::test
