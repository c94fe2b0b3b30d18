// The peers column on a real view: a connection's number before each of its lines, the
// peer's address on its connect line, nothing on the window's own lines; what it shows is
// what is selected, copied, saved, found and read, and a recording always carries the
// number.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <ostream>

#include "context_menu.h"
#include "log/log_search.h"
#include "log_view_fixture.h"
#include "support/loopback.h"
#include "support/qt_print.h"

namespace vornapax::log {
namespace {

using namespace Qt::Literals::StringLiterals;

// Two connections' lines interleaved with the window's own.
struct TLine {
  QString Text;
  std::uint64_t Connection;
  QString Peer;
  QString Shown;  // with the peers column
};
const TLine Lines[] = {
    {u"Server activated."_s, 0, {}, u"Server activated."_s},
    {u"Connected."_s, 17, u"127.0.0.1:50514"_s, u"#17 127.0.0.1:50514 Connected."_s},
    {u"Connected."_s, 18, u"[::1]:50600"_s, u"#18 [::1]:50600 Connected."_s},
    {u"[INCAME:]GET / HTTP/1.1"_s, 17, {}, u"#17 [INCAME:]GET / HTTP/1.1"_s},
    {u"[INCAME:]x"_s, 18, {}, u"#18 [INCAME:]x"_s},
    {u"Disconnected."_s, 17, {}, u"#17 Disconnected."_s},
    {u"help"_s, 0, {}, u"help"_s},
};

class TPeersTest : public TLogViewTest {
 protected:
  void SetUp() override {
    TLogViewTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FView));
    FView.setFocus();
  }
  void AppendAll() {
    for (const TLine& line : Lines) {
      FView.Append(TLogEntry{line.Text, NowMsecs(), line.Connection, line.Peer, {}});
    }
    Settle();
  }
};

TEST_F(TPeersTest, TheColumnIsShownSelectedCopiedSavedFoundAndRead) {
  AppendAll();
  FView.Select({3, 9}, {3, 12});
  ASSERT_EQ(FView.SelectedText(), u"GET"_s);

  const TMenuEntry on = ClickInContextMenu(FView, u"Show P&eers"_s);
  EXPECT_TRUE(on.Enabled);
  EXPECT_FALSE(on.Checked) << "off at start";
  ASSERT_TRUE(FView.ShowPeers());
  Settle();
  EXPECT_EQ(FView.SelectedText(), u"GET"_s) << "the selection stays on its characters";

  QString text;
  for (int i = 0; i < static_cast<int>(std::size(Lines)); ++i) {
    EXPECT_EQ(FView.Shown().Line(i), Lines[i].Shown) << "line " << i;
    EXPECT_EQ(FView.Line(i), Lines[i].Text) << "the log's own line is unchanged, line " << i;
    text += Lines[i].Shown + u"\n"_s;
  }
  FView.SelectAll();
  FView.Copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

  EXPECT_EQ(SavedText(), text);

  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&FView);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->text(QAccessible::Value), QString(text).replace(u"\n"_s, u"\r\n"_s));
  // Every offset names the place whose character it is, and back.
  const TShownLines shown = FView.Shown();
  ASSERT_EQ(shown.CharCount(), shown.Text().size());
  for (int offset = 0; offset <= shown.CharCount(); ++offset) {
    const TLineStore::TPosition at = shown.PositionOf(offset);
    const int line = at.Line;
    if (line < shown.LineCount() && at.Column == shown.LineLength(line)) continue;  // line end
    EXPECT_EQ(shown.OffsetOf(at), offset) << "offset " << offset;
  }

  // The search looks at what is shown: one connection's lines by its number.
  TLogSearch search;
  search.SetPattern(u"#17 "_s, Qt::CaseSensitive);
  search.Update(shown);
  EXPECT_EQ(search.MatchingLines(), 3);
  EXPECT_EQ(search.MatchesInLine(shown, 5), std::vector<int>{0});

  // With the times column too, each line's time comes first; and both go again.
  FView.SetShowTimes(true);
  EXPECT_EQ(FView.Shown().Line(1), FView.Shown().Prefix(1) + u"Connected."_s);
  EXPECT_TRUE(FView.Shown().Line(1).endsWith(u" #17 127.0.0.1:50514 Connected."_s));
  FView.Select({3, 13 + 4 + 9}, {3, 13 + 4 + 12});
  ASSERT_EQ(FView.SelectedText(), u"GET"_s);
  FView.SetShowPeers(false);
  EXPECT_EQ(FView.SelectedText(), u"GET"_s);
  FView.SetShowTimes(false);
  EXPECT_EQ(FView.Shown().Text(), FView.Store().Text());
}

// As lines give way, the shown text, its offsets and the longest line follow them.
TEST_F(TPeersTest, TheColumnFollowsALogThatRolls) {
  FView.SetShowPeers(true);
  for (int i = 1; i <= 6000; ++i) {
    FView.Append(TLogEntry{u"[INCAME:]line"_s,
                           NowMsecs(),
                           static_cast<std::uint64_t>(i),
                           i % 2 == 0 ? u"127.0.0.1:1"_s : QString(),
                           {}});
  }
  ASSERT_GT(FView.Store().FirstNumber(), 0U) << "lines gave way";
  const TShownLines shown = FView.Shown();
  EXPECT_EQ(shown.Text().size(), shown.CharCount());
  EXPECT_EQ(shown.AppendedChars() - shown.DroppedChars(),
            static_cast<std::uint64_t>(shown.CharCount()));
  int longest = 0;
  for (int line = 0; line < shown.LineCount(); ++line) {
    longest = std::max(longest, shown.LineLength(line));
    EXPECT_EQ(shown.PositionOf(shown.OffsetOf({line, 3})), (TLineStore::TPosition{line, 3}));
  }
  EXPECT_EQ(shown.LongestLength(), longest);
  EXPECT_EQ(FView.Store().CharCount(), TShownLines(FView.Store()).Text().size())
      << "the column takes nothing of the log's capacity";
}

// The recording carries a connection's number on each of its lines, and the peer on its
// connect line, whether the column is shown or not; the window's lines are as before.
TEST_F(TPeersTest, TheRecordingCarriesTheConnectionNumber) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(u"record.log"_s);
  FView.Recording().Start(path);
  AppendAll();
  FView.Recording().Stop();
  ASSERT_TRUE(test::WaitUntil([&] { return !FView.Recording().Ending(); }, 10000,
                              [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList rows = QString::fromUtf8(file.readAll()).split(u'\n');
  ASSERT_EQ(rows.size(), static_cast<qsizetype>(std::size(Lines)) + 1);
  QStringList story;
  for (int i = 0; i < static_cast<int>(std::size(Lines)); ++i) {
    // The stamp, a blank, then the line as the peers column shows it.
    EXPECT_EQ(rows[i].mid(RecordStampLength), u" "_s + Lines[i].Shown) << "line " << i;
    if (rows[i].contains(u" #17 "_s)) story += rows[i].mid(RecordStampLength + 5);
  }
  EXPECT_EQ(story, (QStringList{u"127.0.0.1:50514 Connected."_s, u"[INCAME:]GET / HTTP/1.1"_s,
                                u"Disconnected."_s}));
}

}  // namespace
}  // namespace vornapax::log
