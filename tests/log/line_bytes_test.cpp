// A received line's bytes: kept within their bound while the line is held, and shown in
// rows of offset, hex and ASCII; the window that shows them from the log's menu and key.
#include "log/line_bytes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTest>
#include <ostream>

#include "context_menu.h"
#include "log/byte_view.h"
#include "log_view_fixture.h"
#include "support/qt_print.h"

namespace vornapax::log {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(HexDump, RowsOfOffsetHexAndAscii) {
  const struct {
    const char* name;
    QByteArray bytes;
    QString dump;
  } cases[] = {
      {"nothing", QByteArray(), QString()},
      {"a short line with CR LF", "GET\r\n"_ba,
       u"00000000  47 45 54 0d 0a"_s + QString(34, u' ') + u"  |GET..|\n"_s},
      {"sixteen bytes, the gap after the eighth", "0123456789abcdef"_ba,
       u"00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"_s},
      {"a second row; bytes that are not printable ASCII as dots",
       QByteArray("\x00\x85\xff ~\x7f", 6) + "0123456789ab\n"_ba,
       u"00000000  00 85 ff 20 7e 7f 30 31  32 33 34 35 36 37 38 39  |... ~.0123456789|\n"_s
       u"00000010  61 62 0a"_s +
           QString(40, u' ') + u"  |ab.|\n"_s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexDump(c.bytes), c.dump) << "case: " << c.name;
  }
}

TEST(LineBytes, KeptWithinTheBoundOldestFirstAndForgottenWithTheirLines) {
  TLineBytes bytes;
  const QByteArray line(1000, 'x');
  for (std::uint64_t number = 0; number < 100; ++number) bytes.Add(number, line);
  EXPECT_LE(bytes.Held(), TLineBytes::Bound);
  EXPECT_EQ(bytes.Held(), 65 * line.size()) << "as many lines as fit";
  EXPECT_EQ(bytes.Bytes(34), nullptr) << "the oldest gave way";
  EXPECT_TRUE(bytes.Received(34)) << "and are known as received";
  ASSERT_NE(bytes.Bytes(35), nullptr);
  EXPECT_EQ(*bytes.Bytes(99), line);
  EXPECT_FALSE(bytes.Received(100));

  bytes.Forget(50);  // the lines before 50 gave way in the log
  EXPECT_FALSE(bytes.Received(49));
  EXPECT_EQ(bytes.Held(), 50 * line.size());
  // A line longer than the bound is received but not kept, and takes nothing from others.
  bytes.Add(200, QByteArray(TLineBytes::Bound + 1, 'y'));
  EXPECT_TRUE(bytes.Received(200));
  EXPECT_EQ(bytes.Bytes(200), nullptr);
  EXPECT_NE(bytes.Bytes(50), nullptr);
  // Lines without bytes (the window's own) are not received.
  bytes.Add(202, "z\n"_ba);
  EXPECT_FALSE(bytes.Received(201));
}

class TByteViewTest : public TLogViewTest {
 protected:
  void SetUp() override {
    TLogViewTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FView));
    FView.setFocus();
  }
  void TearDown() override { qDeleteAll(FView.findChildren<TByteView*>()); }
  void AppendReceived(const QByteArray& bytes, std::uint64_t connection = 17) {
    FView.Append(TLogEntry{
        u"[INCAME:]"_s + QString::fromLatin1(bytes.trimmed()), NowMsecs(), connection, {}, bytes});
  }
  // The window that opened last, if one did.
  TByteView* Opened() {
    QCoreApplication::processEvents();
    const QList<TByteView*> views = FView.findChildren<TByteView*>();
    return views.isEmpty() ? nullptr : views.back();
  }
};

TEST_F(TByteViewTest, TheMenuAndCtrlBShowAReceivedLinesBytesToSelectAndCopy) {
  FView.Append(TLogEntry{u"Connected."_s, NowMsecs(), 17, u"127.0.0.1:5"_s, {}});
  AppendReceived("GET /\r\n"_ba);
  FView.Append(u"help"_s);
  Settle();

  // The caret's line, by the menu key: the window's own line has no bytes.
  FView.Select({2, 0}, {2, 0});
  const TMenuEntry own = ClickInContextMenu(FView, u"Show &Bytes..."_s);
  EXPECT_TRUE(own.Found);
  EXPECT_FALSE(own.Enabled);
  EXPECT_EQ(own.Shortcut, QKeySequence(TLogView::BytesKey));

  FView.Select({1, 3}, {1, 3});
  EXPECT_TRUE(ClickInContextMenu(FView, u"Show &Bytes..."_s).Enabled);
  TByteView* view = Opened();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Dump()->toPlainText(), HexDump("GET /\r\n"_ba));
  EXPECT_TRUE(view->Summary().contains(u"7 bytes"_s)) << view->Summary().toStdString();
  EXPECT_TRUE(view->Summary().contains(u"CR LF"_s)) << view->Summary().toStdString();
  EXPECT_TRUE(view->windowTitle().contains(u"#17 [INCAME:]GET /"_s))
      << view->windowTitle().toStdString();
  // Selectable and copyable by keyboard.
  view->Dump()->setFocus();
  QTest::keyClick(view->Dump(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view->Dump(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().trimmed(), HexDump("GET /\r\n"_ba).trimmed());
  EXPECT_FALSE(view->Dump()->accessibleName().isEmpty());
  view->close();

  // Ctrl+B on the caret's line.
  FView.setFocus();
  FView.Select({1, 0}, {1, 0});
  QTest::keyClick(&FView, Qt::Key_B, Qt::ControlModifier);
  ASSERT_NE(Opened(), nullptr);
  EXPECT_EQ(Opened()->Dump()->toPlainText(), HexDump("GET /\r\n"_ba));
}

// A flood pushes the oldest bytes out while their line is still held: the window says
// they are gone; once the line itself gives way, it has no bytes to show.
TEST_F(TByteViewTest, BytesThatGaveWaySaySoAndLinesThatRolledOutHaveNone) {
  AppendReceived("first\n"_ba);
  for (int i = 0; i < 80; ++i)
    FView.Append(TLogEntry{u"x"_s, NowMsecs(), 18, {}, QByteArray(1000, 'x')});
  ASSERT_EQ(FView.Store().FirstNumber(), 0U) << "the first line is still held";
  ASSERT_TRUE(FView.IsReceived(0));
  FView.ShowLineBytes(0);
  TByteView* view = Opened();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->Summary().contains(u"no longer kept"_s)) << view->Summary().toStdString();
  EXPECT_TRUE(view->Dump()->isHidden());
  view->close();

  while (FView.Store().FirstNumber() == 0) FView.Append(QString(100, u'w'));
  EXPECT_FALSE(FView.Bytes().Received(0)) << "the first line's number";
  EXPECT_LE(FView.Bytes().Held(), TLineBytes::Bound);
}

}  // namespace
}  // namespace vornapax::log
