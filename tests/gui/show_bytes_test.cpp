#include "platform/gui/show_bytes.h"

#include <gtest/gtest.h>

#include <QString>
#include <ostream>
#include <string>
#include <string_view>

static void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace vornapax::gui {
namespace {

using namespace std::string_view_literals;

TEST(ShowBytes, MapsEachByteOrValidSequence) {
  const struct {
    const char* name;
    std::string_view bytes;
    std::u16string_view shown;
  } cases[] = {
      {"empty", ""sv, u""},
      {"plain ascii", "GET / HTTP/1.1 ~"sv, u"GET / HTTP/1.1 ~"},
      {"nul inside", "a\0b"sv, u"a\u2400b"},
      {"line ends and tab", "x\r\n\ty"sv, u"x\u240D\u240A\u2409y"},
      {"unit separator and delete", "\x1F\x7F"sv, u"\u241F\u2421"},
      {"control after a plain prefix", "HELO host\r"sv, u"HELO host\u240D"},
      {"two-byte sequence", "caf\xC3\xA9"sv, u"caf\u00E9"},
      {"three-byte sequence", "\xE2\x82\xAC" "5"sv, u"\u20AC" "5"},
      {"four-byte sequence", "\xF0\x9F\x98\x80"sv, u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF"sv, u"\U0010FFFF"},
      {"lowest three-byte", "\xE0\xA0\x80"sv, u"\u0800"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, u"\u00F4<U+0090><U+0080><U+0080>"},
      {"overlong two-byte", "\xC0\xAF"sv, u"\u00C0\u00AF"},
      {"overlong C1", "\xC1\xBF"sv, u"\u00C1\u00BF"},
      {"overlong three-byte", "\xE0\x80\xAF"sv, u"\u00E0<U+0080>\u00AF"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, u"\u00F0<U+008F>\u00BF\u00BF"},
      {"surrogate", "\xED\xA0\x80"sv, u"\u00ED\u00A0<U+0080>"},
      {"below surrogates", "\xED\x9F\xBF"sv, u"\uD7FF"},
      {"lone continuation", "\x80"sv, u"<U+0080>"},
      {"lone continuation A0", "\xA0"sv, u"\u00A0"},
      {"byte FF", "\xFF"sv, u"\u00FF"},
      {"F5 lead", "\xF5\x80\x80\x80"sv, u"\u00F5<U+0080><U+0080><U+0080>"},
      {"cut at the end", "ab\xE2\x82"sv, u"ab\u00E2<U+0082>"},
      {"broken by ascii", "\xE2(\xA1"sv, u"\u00E2(\u00A1"},
      {"broken by a new lead", "\xC3\xC3\xA9"sv, u"\u00C3\u00E9"},
      {"broken by a control", "\xC3\n"sv, u"\u00C3\u240A"},
      // Characters that would break, hide or reorder the text show as their code point.
      {"right-to-left override", "GET /\xE2\x80\xAE" "exe.txt\xE2\x80\xAC HTTP/1.0"sv,
       u"GET /<U+202E>exe.txt<U+202C> HTTP/1.0"},
      {"paragraph separators", "X: a\xE2\x80\xA9[SERVER] Disconnected.\xE2\x80\xA9Waiting"sv,
       u"X: a<U+2029>[SERVER] Disconnected.<U+2029>Waiting"},
      {"line separator", "a\xE2\x80\xA8" "b"sv, u"a<U+2028>b"},
      {"next line as a sequence", "a\xC2\x85" "b"sv, u"a<U+0085>b"},
      {"next line as a byte", "a\x85" "b"sv, u"a<U+0085>b"},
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
       "\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0"sv,
       u"<U+200B><U+200C><U+200D><U+2060>"},
      {"byte order mark", "\xEF\xBB\xBFGET"sv, u"<U+FEFF>GET"},
      {"tag character, five digits", "\xF3\xA0\x80\x81"sv, u"<U+E0001>"},
      {"musical format character", "\xF0\x9D\x85\xB3"sv, u"<U+1D173>"},
      {"arabic number sign", "\xD8\x80" "1"sv, u"<U+0600>1"},
      {"visible neighbours stay", "\xE2\x80\x90\xE2\x81\x9F\xE2\x80\xAF"sv,
       u"\u2010\u205F\u202F"},
      {"stand-ins after a long plain prefix", "0123456789\xE2\x80\xAE\xE2\x80\xAE"sv,
       u"0123456789<U+202E><U+202E>"},
  };
  for (const auto& c : cases) {
    const QString expected =
        QString::fromUtf16(c.shown.data(), static_cast<qsizetype>(c.shown.size()));
    EXPECT_EQ(ShowBytes(c.bytes), expected) << "case: " << c.name;
  }
}

QString StandIn(char32_t code) { return QString::asprintf("<U+%04X>", static_cast<unsigned>(code)); }

// A single byte is never a multi-byte sequence, so every byte value has one fixed picture,
// and none of them is a NUL, a line break or a character that hides itself.
TEST(ShowBytes, EverySingleByteShowsAsOneVisiblePicture) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    QString expected(QChar(static_cast<char16_t>(value)));
    if (value < 32) expected = QChar(static_cast<char16_t>(0x2400 + value));
    if (value == 127) expected = QChar(u'\u2421');
    if ((value >= 0x80 && value <= 0x9F) || value == 0xAD) expected = StandIn(static_cast<char32_t>(value));
    EXPECT_EQ(ShowBytes(std::string_view(&byte, 1)), expected) << "byte " << value;
  }
}

QString Character(char32_t code) {
  // Not QString::fromUcs4, which drops a U+FEFF at the start as a byte order mark.
  const QChar pair[] = {QChar(QChar::highSurrogate(code)), QChar(QChar::lowSurrogate(code))};
  return QChar::requiresSurrogates(code) ? QString(pair, 2) : QString(QChar(static_cast<char16_t>(code)));
}

std::string Utf8(char32_t code) { return Character(code).toStdString(); }

// Characters that move text around them, named one by one, so that a gap in the
// character tables would show here as well.
bool IsBidiControl(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

bool BreaksHidesOrReorders(char32_t code) {
  const QChar::Category category = QChar::category(code);
  return category == QChar::Other_Control || category == QChar::Other_Format ||
         category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
         IsBidiControl(code);
}

// Every character from 128 up, between two letters, shows either as itself or, when it
// would break, hide or reorder the text, as its stand-in; the letters keep their places.
TEST(ShowBytes, EveryCharacterShowsAsItselfOrAsItsStandIn) {
  for (char32_t code = 0x80; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;  // no UTF-8 for surrogates
    const QString shown = ShowBytes("a" + Utf8(code) + "b");
    const QString middle = BreaksHidesOrReorders(code) ? StandIn(code) : Character(code);
    ASSERT_EQ(shown, "a" + middle + "b") << "U+" << std::hex << static_cast<unsigned>(code);
  }
}

}  // namespace
}  // namespace vornapax::gui
