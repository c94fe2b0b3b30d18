// Characters no font of the machine has a glyph for: each is drawn as a box with its code
// point, so that no two different characters draw alike, while the text stays as it is.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <ostream>

#include "log/glyph_box.h"
#include "log/show_bytes.h"
#include "log_view_fixture.h"
#include "support/qt_print.h"

namespace vornapax::log {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::string_view_literals;

class TGlyphBoxTest : public TLogViewTest {
 protected:
  // The pixels of a line in view, the whole width of the view.
  QImage LineImage(int line) {
    const QImage shot = FView.viewport()->grab().toImage();
    const QRect band = FView.CharacterRect({line, 0});
    return shot.copy(0, band.top(), shot.width(), band.height());
  }
};

// The fonts the project installs have none of these: the control pictures, Han ideographs
// and runes.
TEST_F(TGlyphBoxTest, LinesThatDifferOnlyInCharactersWithoutGlyphsPaintDifferently) {
  const struct {
    const char* name;
    QString first;
    QString second;
  } cases[] = {
      {"stand-ins of bytes 1 and 2", ShowBytes("a\x01z"sv), ShowBytes("a\x02z"sv)},
      {"two ideographs", u"a\u4E2Dz"_s, u"a\u6587z"_s},
      {"two runes", u"a\u16A0z"_s, u"a\u16A2z"_s},
      {"Adlam letters, past U+FFFF", u"a\U0001E900z"_s, u"a\U0001E901z"_s},
      {"C1 controls", u"a\u0085z"_s, u"a\u0086z"_s},
  };
  const TLogGeometry geometry(FView.font());
  for (const auto& c : cases) {
    FView.Append(c.first);
    FView.Append(c.second);
  }
  Settle();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const auto& c = cases[i];
    const int first = 2 * i;
    const char32_t code = c.first.toUcs4()[1];
    if (!geometry.IsBox(code)) {
      // A font of this machine draws it after all: then its own glyph tells it apart.
      continue;
    }
    EXPECT_NE(LineImage(first), LineImage(first + 1)) << "case: " << c.name;
    // The box takes two cells: the letter after it starts there, and the caret goes there.
    const int afterBox = static_cast<int>(c.first.size()) - 1;
    EXPECT_EQ(
        FView.CharacterRect({first, afterBox}).left() - FView.CharacterRect({first, 1}).left(),
        std::lround((1 + GlyphBoxCells) * geometry.CharWidth()) - std::lround(geometry.CharWidth()))
        << "case: " << c.name;
    EXPECT_EQ(FView.PositionAt(FView.CharacterRect({first, afterBox}).topLeft() + QPoint(1, 1)),
              (TLogView::TPosition{first, afterBox}))
        << "case: " << c.name;
  }

  // The text is as it came: the copy and what a screen reader reads keep the characters.
  QString text;
  for (const auto& c : cases) text += c.first + u"\n"_s + c.second + u"\n"_s;
  FView.SelectAll();
  FView.Copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&FView);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->text(QAccessible::Value), QString(text).replace(u"\n"_s, u"\r\n"_s));
}

// Every hex digit draws as itself: boxes of code points that differ in one digit, at any
// of the places, differ in their pixels.
TEST(GlyphBox, EveryDigitAtEveryPlaceDrawsApart) {
  const auto draw = [](char32_t code, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintGlyphBox(painter, QRect(QPoint(0, 0), size), code, Qt::black);
    return image;
  };
  for (const QSize size : {QSize(14, 14), QSize(16, 17), QSize(40, 44)}) {
    for (const char32_t base : {char32_t{0x0000}, char32_t{0x10000}}) {
      const int places = base > 0xFFFF ? 6 : 4;
      for (int place = 0; place < places; ++place) {
        std::vector<QImage> seen;
        for (char32_t digit = 0; digit < 16; ++digit) {
          // 0x10000 keeps its 1 in the highest place but one; the other places vary.
          const char32_t code = (base & ~(char32_t{0xF} << (4 * place))) | (digit << (4 * place));
          const QImage image = draw(code, size);
          for (const QImage& other : seen) {
            EXPECT_NE(image, other) << "digit " << static_cast<unsigned>(digit) << " at place "
                                    << place << ", " << size.width() << "x" << size.height();
          }
          seen.push_back(image);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vornapax::log
