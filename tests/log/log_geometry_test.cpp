// The log's text geometry with the program's fixed-width font: what is drawn, which lines
// go by multiplication, and columns and x that convert into each other for any line.
#include "log/log_geometry.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <cmath>
#include <ostream>

#include "support/qt_print.h"

namespace vornapax::log {

static void PrintTo(const TLineStore::TPosition& at, std::ostream* out) {
  *out << '{' << at.Line << ", " << at.Column << '}';
}

namespace {

using namespace Qt::Literals::StringLiterals;
using TPosition = TLineStore::TPosition;

QFont FixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

TEST(LogGeometry, DrawnTextKeepsEveryCharacterVisibleAndInLine) {
  const struct {
    const char* name;
    QString text;
    QString drawn;
  } cases[] = {
      {"plain text as it is", u"GET / HTTP/1.1"_s, u"GET / HTTP/1.1"_s},
      {"the string terminator, which a box shows", u"a\u009Cb\u009C"_s, u"a\u009Cb\u009C"_s},
      {"the soft hyphen as a hyphen", u"\u00ADx"_s, u"\u2010x"_s},
      {"both", u"\u009C\u00AD"_s, u"\u009C\u2010"_s},
      {"right-to-left text in its order", u"\u05D0 1 \u05D1"_s, u"\u05D0 1 \u05D1"_s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TLogGeometry::Drawn(c.text), c.drawn) << "case: " << c.name;
  }
  // What is drawn of a line that is not uniform begins with a left-to-right override,
  // which keeps right-to-left characters in the order they came.
  EXPECT_EQ(TLogGeometry::InArrivalOrder(u"\u05D0b"_s), u"\u202D\u05D0b"_s);
}

TEST(LogGeometry, OnlyLinesOfLetterWideCharactersAreUniform) {
  const TLogGeometry geometry(FixedFont());
  ASSERT_TRUE(geometry.FixedPitch());
  const struct {
    const char* name;
    QString drawn;
    bool uniform;
  } cases[] = {
      {"empty", QString(), true},
      {"printable ASCII", u"Host: 127.0.0.1:80 ~!@#"_s, true},
      {"Latin-1 letters", u"\u00E9\u00FC\u00DF"_s, true},
      {"a control character", u"a\tb"_s, false},
      {"a Hebrew letter", u"abc \u05D0"_s, false},
      {"an Arabic letter", u"\u0627"_s, false},
      {"an ideograph", u"\u6F22"_s, false},
      {"a surrogate pair", u"x\U0001F600"_s, false},
  };
  for (const auto& c : cases) {
    // Asked twice: the second answer comes from what the first one learnt.
    EXPECT_EQ(geometry.IsUniform(c.drawn), c.uniform) << "case: " << c.name;
    EXPECT_EQ(geometry.IsUniform(c.drawn), c.uniform) << "case: " << c.name << ", again";
  }

  // A proportional font has no uniform lines.
  TLogGeometry proportional(FixedFont());
  QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  proportional.SetFont(general);
  if (!proportional.FixedPitch()) {
    EXPECT_FALSE(proportional.IsUniform(u"abc"_s));
  }
}

// For every column of a line: x grows with the column, the column at a column's x is
// that column, the last pixel before the next column is under it, and the end of the
// line is where the drawn line ends. Uniform lines go by multiplication, the others by
// measuring the text as drawn, right-to-left characters in the order they came.
TEST(LogGeometry, ColumnsAndXConvertIntoEachOtherOnEveryKindOfLine) {
  const TLogGeometry geometry(FixedFont());
  const struct {
    const char* name;
    QString line;
    bool uniform;
  } cases[] = {
      {"plain text", u"alpha beta_2"_s, true},
      {"right-to-left words with numbers between", u"amount \u05D0 100 200 \u05D1 end"_s, false},
      {"double-width ideographs", u"ab\u6F22\u5B57cd"_s, false},
      {"a surrogate pair", u"x\U0001F600y z"_s, false},
      {"a soft hyphen's stand-in", u"a\u2010b\u00ADc"_s, true},
  };
  for (const auto& c : cases) {
    TLineStore store;
    store.Append(u"before"_s, 0);
    store.Append(c.line, 0);
    const TShownLines shown(store);
    const QString drawn = TLogGeometry::Drawn(c.line);
    ASSERT_EQ(geometry.IsUniform(drawn), c.uniform) << "case: " << c.name;
    const int length = static_cast<int>(c.line.size());
    const int end = c.uniform ? static_cast<int>(std::lround(length * geometry.CharWidth()))
                              : geometry.Width(drawn);
    EXPECT_EQ(geometry.ColumnX(shown, 1, length), end) << "case: " << c.name;
    EXPECT_EQ(geometry.ColumnX(shown, 1, 0), 0) << "case: " << c.name;

    int previousX = -1;
    for (int column = 0; column <= length; ++column) {
      const bool inPair = column > 0 && column < length && c.line[column].isLowSurrogate();
      const int x = geometry.ColumnX(shown, 1, column);
      if (c.uniform) {
        EXPECT_EQ(x, std::lround(column * geometry.CharWidth()))
            << "case: " << c.name << ", column " << column;
      }
      if (inPair) continue;
      EXPECT_GT(x, previousX) << "case: " << c.name << ", column " << column;
      previousX = x;
      EXPECT_EQ(geometry.ColumnAt(shown, 1, x, true), column)
          << "case: " << c.name << ", column " << column;
      if (column == length) break;
      // A uniform column's x is rounded and may lie a fraction left of its edge.
      EXPECT_EQ(geometry.ColumnAt(shown, 1, x + 1, false), column)
          << "case: " << c.name << ", column " << column;
      if (!c.uniform) {
        EXPECT_EQ(geometry.ColumnAt(shown, 1, x, false), column)
            << "case: " << c.name << ", column " << column;
      }
      const int next = column + (c.line[column].isHighSurrogate() ? 2 : 1);
      const int nextX = geometry.ColumnX(shown, 1, next);
      EXPECT_EQ(geometry.ColumnAt(shown, 1, nextX - 1, false), column)
          << "case: " << c.name << ", column " << column;
      // The nearest edge: a pixel past this column's left edge and one before the next.
      EXPECT_EQ(geometry.ColumnAt(shown, 1, x + 1, true), nextX - x > 2 ? column : next)
          << "case: " << c.name << ", column " << column;
      EXPECT_EQ(geometry.ColumnAt(shown, 1, nextX - 1, true), nextX - x > 2 ? next : column)
          << "case: " << c.name << ", column " << column;
    }
    // Out of the line on either side: its ends.
    EXPECT_EQ(geometry.ColumnAt(shown, 1, -50, true), 0) << "case: " << c.name;
    EXPECT_EQ(geometry.ColumnAt(shown, 1, end + 500, false), length) << "case: " << c.name;
  }
}

TEST(LogGeometry, PointsAndCharacterRectanglesFollowRowsAndColumns) {
  const TLogGeometry geometry(FixedFont());
  TLineStore store;
  store.Append(u"abc"_s, 0);
  store.Append(u"\u05D0\u05D1"_s, 0);
  const TShownLines shown(store);
  const int spacing = geometry.LineSpacing();
  const int column = static_cast<int>(std::lround(geometry.CharWidth()));

  const struct {
    const char* name;
    QPoint point;
    bool toNearest;
    TPosition expected;
  } points[] = {
      {"above the text", {10, -1}, true, {0, 0}},
      {"far above the text", {10, -5 * spacing}, false, {0, 0}},
      {"first row, left of the text", {-30, 0}, true, {0, 0}},
      {"first row, last pixel", {column + column / 4, spacing - 1}, true, {0, 1}},
      {"nearer to the next column", {2 * column - column / 4, 1}, true, {0, 2}},
      {"before the character under it", {2 * column - column / 4, 1}, false, {0, 1}},
      {"right of the line", {40 * column, 1}, false, {0, 3}},
      {"second row", {0, spacing}, true, {1, 0}},
      {"the caret's row after the last line end", {30, 2 * spacing}, true, {2, 0}},
      {"below the text", {30, 9 * spacing}, true, {2, 0}},
  };
  for (const auto& c : points) {
    EXPECT_EQ(geometry.PositionAt(shown, c.point, c.toNearest), c.expected) << "case: " << c.name;
  }

  const struct {
    const char* name;
    TPosition at;
    QRect expected;
  } rects[] = {
      {"a letter",
       {0, 1},
       {geometry.ColumnX(shown, 0, 1), 0,
        geometry.ColumnX(shown, 0, 2) - geometry.ColumnX(shown, 0, 1), spacing}},
      {"a line's end: a caret's width", {0, 3}, {geometry.ColumnX(shown, 0, 3), 0, 2, spacing}},
      {"a Hebrew letter",
       {1, 1},
       {geometry.ColumnX(shown, 1, 1), spacing,
        geometry.ColumnX(shown, 1, 2) - geometry.ColumnX(shown, 1, 1), spacing}},
      {"the end of the text", {2, 0}, {0, 2 * spacing, 2, spacing}},
  };
  for (const auto& c : rects) {
    EXPECT_EQ(geometry.CharacterRect(shown, c.at, 2), c.expected) << "case: " << c.name;
  }
  EXPECT_GT(geometry.ColumnX(shown, 1, 1), 0);
}

}  // namespace
}  // namespace vornapax::log
