/*
 * Checks how bytes become visible log text and how an overlong line of that text is cut. Decoding
 * is tested three ways: a table of chosen inputs, each of the 256 single bytes, and each code
 * point from U+0080 up placed between two letters. The expected text for the sweeps is built here
 * by small helpers, which decide between a character and its code point in angle brackets. Those
 * helpers consult the table of ignorable characters, so a separate test holds that table to fixed
 * values. The cutting test works on text that has already been made visible, and no test depends
 * on another having run.
 */
#include "log/show_bytes.h"

#include <gtest/gtest.h>

#include <QString>
#include <ostream>
#include <string>
#include <string_view>

#include "log/default_ignorable.h"
#include "support/qt_print.h"

namespace vornapax::log {
namespace {

using namespace std::string_view_literals;
using namespace Qt::Literals::StringLiterals;

TEST(ShowBytes, MapsEachByteOrValidSequence) {
  const struct {
    const char* name;
    // The sv suffix keeps the literal's full length, so a NUL inside it stays part of the input.
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // "\xAC" joined to "5" would be read as one escape.
    std::string_view bytes;
    // Written without the suffix, so its length runs to the first NUL. That is enough here, as a
    // NUL is expected to show as U+2400 and none occurs in the expected texts.
    std::u16string_view shown;
  } cases[] = {
      {"empty", ""sv, u""},
      {"plain ascii", "GET / HTTP/1.1 ~"sv, u"GET / HTTP/1.1 ~"},
      {"nul inside", "a\0b"sv, u"a\u2400b"},
      {"line ends and tab", "x\r\n\ty"sv, u"x\u240D\u240A\u2409y"},
      {"unit separator and delete", "\x1F\x7F"sv, u"\u241F\u2421"},
      {"control after a plain prefix", "HELO host\r"sv, u"HELO host\u240D"},
      {"two-byte sequence", "caf\xC3\xA9"sv, u"caf\u00E9"},
      {"three-byte sequence",
       "\xE2\x82\xAC"
       "5"sv,
       u"\u20AC"
       "5"},
      {"four-byte sequence", "\xF0\x9F\x98\x80"sv, u"\U0001F600"},
      {"highest code point, a noncharacter", "\xF4\x8F\xBF\xBF"sv, u"<U+10FFFF>"},
      {"highest private use character", "\xF4\x8F\xBF\xBD"sv, u"\U0010FFFD"},
      {"lowest three-byte", "\xE0\xA0\x80"sv, u"\u0800"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, u"\u00F4<U+0090><U+0080><U+0080>"},
      {"overlong two-byte", "\xC0\xAF"sv, u"\u00C0\u00AF"},
      {"overlong C1", "\xC1\xBF"sv, u"\u00C1\u00BF"},
      {"overlong three-byte", "\xE0\x80\xAF"sv, u"\u00E0<U+0080>\u00AF"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, u"\u00F0<U+008F>\u00BF\u00BF"},
      {"surrogate", "\xED\xA0\x80"sv, u"\u00ED\u00A0<U+0080>"},
      {"below surrogates", "\xED\x9F\xBB"sv, u"\uD7FB"},
      {"lone continuation", "\x80"sv, u"<U+0080>"},
      {"lone continuation A0", "\xA0"sv, u"\u00A0"},
      {"byte FF", "\xFF"sv, u"\u00FF"},
      {"F5 lead", "\xF5\x80\x80\x80"sv, u"\u00F5<U+0080><U+0080><U+0080>"},
      {"cut at the end", "ab\xE2\x82"sv, u"ab\u00E2<U+0082>"},
      {"broken by ascii", "\xE2(\xA1"sv, u"\u00E2(\u00A1"},
      {"broken by a new lead", "\xC3\xC3\xA9"sv, u"\u00C3\u00E9"},
      {"broken by a control", "\xC3\n"sv, u"\u00C3\u240A"},
      // Characters that would break, hide or reorder the text show as their code point.
      {"right-to-left override",
       "GET /\xE2\x80\xAE"
       "exe.txt\xE2\x80\xAC HTTP/1.0"sv,
       u"GET /<U+202E>exe.txt<U+202C> HTTP/1.0"},
      {"paragraph separators", "X: a\xE2\x80\xA9[SERVER] Disconnected.\xE2\x80\xA9Waiting"sv,
       u"X: a<U+2029>[SERVER] Disconnected.<U+2029>Waiting"},
      {"line separator",
       "a\xE2\x80\xA8"
       "b"sv,
       u"a<U+2028>b"},
      {"next line as a sequence",
       "a\xC2\x85"
       "b"sv,
       u"a<U+0085>b"},
      {"next line as a byte",
       "a\x85"
       "b"sv,
       u"a<U+0085>b"},
      {"lowest and highest C1 bytes", "\x80\x9F"sv, u"<U+0080><U+009F>"},
      {"lowest and highest C1 sequences", "\xC2\x80\xC2\x9F"sv, u"<U+0080><U+009F>"},
      {"no-break space stays", "\xC2\xA0"sv, u"\u00A0"},
      {"soft hyphen as a sequence", "\xC2\xAD"sv, u"<U+00AD>"},
      {"soft hyphen as a byte", "co\xADop"sv, u"co<U+00AD>op"},
      {"embeddings and marks",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C"sv,
       u"<U+202A><U+202B><U+202D><U+200E><U+200F><U+061C>"},
      {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"sv,
       u"<U+2066><U+2067><U+2068><U+2069>"},
      {"zero-width space, joiners, word joiner",
       "\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0"sv, u"<U+200B><U+200C><U+200D><U+2060>"},
      {"byte order mark", "\xEF\xBB\xBFGET"sv, u"<U+FEFF>GET"},
      {"tag character, five digits", "\xF3\xA0\x80\x81"sv, u"<U+E0001>"},
      {"musical format character", "\xF0\x9D\x85\xB3"sv, u"<U+1D173>"},
      {"arabic number sign",
       "\xD8\x80"
       "1"sv,
       u"<U+0600>1"},
      {"visible neighbours stay", "\xE2\x80\x90\xE2\x81\x9F\xE2\x80\xAF"sv, u"\u2010\u205F\u202F"},
      {"stand-ins after a long plain prefix", "0123456789\xE2\x80\xAE\xE2\x80\xAE"sv,
       u"0123456789<U+202E><U+202E>"},
      // Characters that draw as nothing show as their code point too.
      {"bytes hidden in variation selectors",
       "GET /index.html\xEF\xB8\x80\xEF\xB8\x8F\xF3\xA0\x84\x80\xF3\xA0\x87\xAF HTTP/1.0"sv,
       u"GET /index.html<U+FE00><U+FE0F><U+E0100><U+E01EF> HTTP/1.0"},
      {"Mongolian free variation selectors", "\xE1\xA0\x8B\xE1\xA0\x8F"sv, u"<U+180B><U+180F>"},
      {"combining grapheme joiner",
       "a\xCD\x8F"
       "b"sv,
       u"a<U+034F>b"},
      {"Hangul fillers", "\xE1\x85\x9F\xE1\x85\xA0\xE3\x85\xA4\xEF\xBE\xA0"sv,
       u"<U+115F><U+1160><U+3164><U+FFA0>"},
      {"Khmer inherent vowels", "\xE1\x9E\xB4\xE1\x9E\xB5"sv, u"<U+17B4><U+17B5>"},
      {"reserved ignorables",
       "\xE2\x81\xA5\xEF\xBF\xB0\xEF\xBF\xB8\xF3\xA0\x80\x80\xF3\xA0\xBF\xBF"sv,
       u"<U+2065><U+FFF0><U+FFF8><U+E0000><U+E0FFF>"},
      {"object replacement character", "[\xEF\xBF\xBC]"sv, u"[<U+FFFC>]"},
      {"unassigned code points", "\xCD\xB8\xF1\x90\x80\x80\xF3\xA1\x80\x80\xEF\xB7\x90"sv,
       u"<U+0378><U+50000><U+E1000><U+FDD0>"},
      {"visible neighbours of ignorables",
       "a\xCD\x8E\xE1\x85\x9E\xE1\x85\xA1\xEF\xB8\x90\xEF\xBF\xBD"sv,
       u"a\u034E\u115E\u1161\uFE10\uFFFD"},
      // A combining mark draws on the character before it: only on the peer's own.
      {"mark on a letter", "e\xCC\x81"sv, u"e\u0301"},
      {"marks on a digit and on a letter from 128 up", "1\xCC\x81\xC3\xA9\xCC\xA3"sv,
       u"1\u0301\u00E9\u0323"},
      {"mark on an astral letter", "\xF0\x90\x90\x80\xCC\x81"sv, u"\U00010400\u0301"},
      {"mark at the start", "\xCC\x81x"sv, u"<U+0301>x"},
      {"mark after the program's prefix", "[INCAME:]\xCC\x81\xCC\x82"sv,
       u"[INCAME:]<U+0301><U+0302>"},
      {"mark after a space and after a quote", "echo - \xCC\x81 \"\xE2\x83\x9D"sv,
       u"echo - <U+0301> \"<U+20DD>"},
      {"mark after a stand-in", "\xC2\x85\xCC\x81"sv, u"<U+0085><U+0301>"},
      {"mark after a control picture", "\t\xCC\x81"sv, u"\u2409\u0301"},
      {"spacing mark after punctuation", "]\xE0\xA4\xBE"sv, u"]<U+093E>"},
      {"eight marks on one letter",
       "a\xCC\x80\xCC\x81\xCC\x82\xCC\x83\xCC\x84\xCC\x85\xCC\x86\xCC\x87"
       "b"sv,
       u"a\u0300\u0301\u0302\u0303\u0304\u0305\u0306\u0307b"},
      {"a ninth mark and those after it",
       "a\xCC\x80\xCC\x81\xCC\x82\xCC\x83\xCC\x84\xCC\x85\xCC\x86\xCC\x87\xCC\x88\xCC\x89"
       "b"sv,
       u"a\u0300\u0301\u0302\u0303\u0304\u0305\u0306\u0307<U+0308><U+0309>b"},
      {"each letter its own marks",
       "a\xCC\x80\xCC\x81\xCC\x82\xCC\x83\xCC\x84\xCC\x85\xCC\x86\xCC\x87"
       "b\xCC\x80\xCC\x81\xCC\x82\xCC\x83\xCC\x84\xCC\x85\xCC\x86\xCC\x87"sv,
       u"a\u0300\u0301\u0302\u0303\u0304\u0305\u0306\u0307b\u0300\u0301\u0302\u0303\u0304\u0305"
       u"\u0306\u0307"},
  };
  for (const auto& c : cases) {
    // The size is passed along because a view carries its length and need not be terminated.
    const QString expected =
        QString::fromUtf16(c.shown.data(), static_cast<qsizetype>(c.shown.size()));
    EXPECT_EQ(ShowBytes(c.bytes), expected) << "case: " << c.name;
  }
}

QString StandIn(char32_t code) {
  return QString::asprintf("<U+%04X>", static_cast<unsigned>(code));
}

// A single byte is never a multi-byte sequence, so every byte value has one fixed picture,
// and none of them is a NUL, a line break or a character that hides itself.
TEST(ShowBytes, EverySingleByteShowsAsOneVisiblePicture) {
  // The counter is an int because a char could not count to 256, and where char is signed the
  // comparisons below would fail for values from 128 up.
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    // Starts from the character with the byte's own number, so 0xE9 is expected as U+00E9; the
    // conditions below replace it for the values that would not be visible.
    QString expected(QChar(static_cast<char16_t>(value)));
    // The control pictures lie in the same order as the controls, so 0x0D becomes 0x2400 + 13 =
    // U+240D.
    if (value < 32) expected = QChar(static_cast<char16_t>(0x2400 + value));
    // Delete has to be named by itself: the sum used for the controls would give U+247F, not its
    // picture U+2421.
    if (value == 127) expected = QChar(u'\u2421');
    if ((value >= 0x80 && value <= 0x9F) || value == 0xAD)
      expected = StandIn(static_cast<char32_t>(value));
    // The length of 1 is given explicitly, since the lone char has no terminator and a zero byte
    // would otherwise count as empty input.
    EXPECT_EQ(ShowBytes(std::string_view(&byte, 1)), expected) << "byte " << value;
  }
}

// Gives the UTF-16 form of one code point: one unit below U+10000, two from there on.
QString Character(char32_t code) {
  // Not QString::fromUcs4, which drops a U+FEFF at the start as a byte order mark.
  const QChar pair[] = {QChar(QChar::highSurrogate(code)), QChar(QChar::lowSurrogate(code))};
  // The pair is computed for every code but means something only when surrogates are required, and
  // only then is it used. U+1F600 becomes D83D DE00.
  return QChar::requiresSurrogates(code) ? QString(pair, 2)
                                         : QString(QChar(static_cast<char16_t>(code)));
}

// toStdString encodes as UTF-8. A lone surrogate has no such encoding, so callers must not pass
// one.
std::string Utf8(char32_t code) { return Character(code).toStdString(); }

// Characters that move text around them, named one by one, so that a gap in the
// character tables would show here as well.
bool IsBidiControl(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// Decides what the sweep expects, so a new rule for hiding characters in ShowBytes has to be added
// here as well. Private use characters are not in the list and are expected as themselves.
bool BreaksHidesOrReorders(char32_t code) {
  // The category alone is not enough. Variation selectors count as marks and the Hangul fillers as
  // letters, so the ignorable table has to catch them, and U+FFFC counts as a symbol, so it is
  // named. Which code points are unassigned follows the Unicode tables of the Qt in use.
  const QChar::Category category = QChar::category(code);
  return category == QChar::Other_Control || category == QChar::Other_Format ||
         category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
         category == QChar::Other_NotAssigned || IsDefaultIgnorable(code) || code == 0xFFFC ||
         IsBidiControl(code);
}

// Every character from 128 up, between two letters, shows either as itself or, when it
// would break, hide or reorder the text, as its stand-in; the letters keep their places.
// (A mark after the "a" is drawn on it, which is where it belongs.)
TEST(ShowBytes, EveryCharacterShowsAsItselfOrAsItsStandIn) {
  // Starts at 0x80 because the single-byte test covers everything below.
  for (char32_t code = 0x80; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;  // no UTF-8 for surrogates
    // Appended rather than "a" + ...: GCC 12 warns of an overlap in that (-Wrestrict)
    // where there is none.
    const QString shown = ShowBytes(std::string("a").append(Utf8(code)).append("b"));
    // For U+00AD the input is 61 C2 AD 62 and the whole result must be a<U+00AD>b. The closing
    // letter shows that decoding took exactly the bytes of the sequence and no more.
    const QString middle = BreaksHidesOrReorders(code) ? StandIn(code) : Character(code);
    // An assertion that ends the test at the first mismatch, since one wrong rule could otherwise
    // report many thousands of code points.
    ASSERT_EQ(shown, "a" + middle + "b") << "U+" << std::hex << static_cast<unsigned>(code);
  }
}

// The generated table against the code points named one by one: the ends of its ranges
// and the visible characters just outside them.
TEST(ShowBytes, DefaultIgnorableTableHoldsTheCharactersThatDrawAsNothing) {
  // Neighbouring entries are often the two ends of one range, such as 0x202A and 0x202E; others,
  // such as 0x00AD, stand alone.
  const char32_t ignorable[] = {0x00AD,  0x034F,  0x061C,  0x115F,  0x1160,  0x17B4,  0x17B5,
                                0x180B,  0x180E,  0x180F,  0x200B,  0x200F,  0x202A,  0x202E,
                                0x2060,  0x2065,  0x206F,  0x3164,  0xFE00,  0xFE0F,  0xFEFF,
                                0xFFA0,  0xFFF0,  0xFFF8,  0x1BCA0, 0x1BCA3, 0x1D173, 0x1D17A,
                                0xE0000, 0xE0001, 0xE007F, 0xE0100, 0xE01EF, 0xE0FFF};
  // Visible means only that this table must not hold the code point. U+0000, U+2029 and U+FFFC are
  // listed although ShowBytes does replace them, because other rules catch those. Most entries sit
  // right beside a range: 0x00AC and 0x00AE enclose 0x00AD.
  const char32_t visible[] = {0x0000,  0x0041,  0x00AC,  0x00AE,  0x034E,  0x0350,  0x061B,  0x061D,
                              0x115E,  0x1161,  0x17B3,  0x17B6,  0x180A,  0x1810,  0x200A,  0x2010,
                              0x2029,  0x202F,  0x205F,  0x2070,  0x3163,  0x3165,  0xFDFF,  0xFE10,
                              0xFEFE,  0xFF00,  0xFF9F,  0xFFA1,  0xFFEF,  0xFFF9,  0xFFFC,  0xFFFD,
                              0x1BC9F, 0x1BCA4, 0x1D172, 0x1D17B, 0xDFFFF, 0xE1000, 0x10FFFF};
  for (const char32_t code : ignorable) {
    // The cast is needed from C++20 on, where writing a char32_t to a narrow stream is deleted.
    EXPECT_TRUE(IsDefaultIgnorable(code)) << "U+" << std::hex << static_cast<unsigned>(code);
  }
  for (const char32_t code : visible) {
    EXPECT_FALSE(IsDefaultIgnorable(code)) << "U+" << std::hex << static_cast<unsigned>(code);
  }
}

// A shown line keeps at most ShownLineLimit characters and says how many it left out,
// without splitting a stand-in or a surrogate pair.
TEST(CutShownLine, KeepsTheStartOfALongLineAndMarksWhatIsLeftOut) {
  constexpr qsizetype Limit = ShownLineLimit;
  QString standIns;
  for (int i = 0; i < 8200; ++i) standIns += u"<U+0085>"_s;
  QString keptStandIns;
  for (int i = 0; i < 2054; ++i) keptStandIns += u"<U+0085>"_s;
  const struct {
    const char* name;
    QString line;
    QString kept;
  } cases[] = {
      {"short", u"[INCAME:]GET / HTTP/1.0"_s, u"[INCAME:]GET / HTTP/1.0"_s},
      {"the longest line read, at one character per byte",
       "[SERVER] echo - " + QString(16384, u'x'), "[SERVER] echo - " + QString(16384, u'x')},
      {"exactly the limit", QString(Limit, u'z'), QString(Limit, u'z')},
      {"one character over", QString(Limit + 1, u'z'),
       QString(Limit, u'z') + u"<1 more characters not shown>"_s},
      {"8,200 bytes that show as stand-ins", "[INCAME:]" + standIns,
       "[INCAME:]" + keptStandIns + u"<49168 more characters not shown>"_s},
      {"a six-digit stand-in across the cut", QString(Limit - 5, u'z') + u"<U+10FFFF>"_s,
       QString(Limit - 5, u'z') + u"<10 more characters not shown>"_s},
      {"the cut right after a stand-in", QString(Limit - 8, u'z') + u"<U+0085>x"_s,
       QString(Limit - 8, u'z') + u"<U+0085><1 more characters not shown>"_s},
      {"the peer's own angle bracket", QString(Limit - 3, u'z') + u"<ABCD"_s,
       QString(Limit - 3, u'z') + u"<AB<2 more characters not shown>"_s},
      {"a surrogate pair across the cut", QString(Limit - 1, u'z') + u"\U0001F600tail"_s,
       QString(Limit - 1, u'z') + u"<6 more characters not shown>"_s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutShownLine(c.line), c.kept) << "case: " << c.name;
  }
}

}  // namespace
}  // namespace vornapax::log
