#include "platform/gui/show_bytes.h"

#include <gtest/gtest.h>

#include <QString>
#include <ostream>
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
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, u"\u00F4\x0090\x0080\x0080"},
      {"overlong two-byte", "\xC0\xAF"sv, u"\u00C0\u00AF"},
      {"overlong C1", "\xC1\xBF"sv, u"\u00C1\u00BF"},
      {"overlong three-byte", "\xE0\x80\xAF"sv, u"\u00E0\x0080\u00AF"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, u"\u00F0\x008F\u00BF\u00BF"},
      {"surrogate", "\xED\xA0\x80"sv, u"\u00ED\u00A0\x0080"},
      {"below surrogates", "\xED\x9F\xBF"sv, u"\uD7FF"},
      {"lone continuation", "\x80"sv, u"\x0080"},
      {"byte FF", "\xFF"sv, u"\u00FF"},
      {"F5 lead", "\xF5\x80\x80\x80"sv, u"\u00F5\x0080\x0080\x0080"},
      {"cut at the end", "ab\xE2\x82"sv, u"ab\u00E2\x0082"},
      {"broken by ascii", "\xE2(\xA1"sv, u"\u00E2(\u00A1"},
      {"broken by a new lead", "\xC3\xC3\xA9"sv, u"\u00C3\u00E9"},
      {"broken by a control", "\xC3\n"sv, u"\u00C3\u240A"},
  };
  for (const auto& c : cases) {
    const QString expected =
        QString::fromUtf16(c.shown.data(), static_cast<qsizetype>(c.shown.size()));
    EXPECT_EQ(ShowBytes(c.bytes), expected) << "case: " << c.name;
  }
}

// A single byte is never a multi-byte sequence, so every byte value has one fixed picture,
// and none of them is a NUL or a line break.
TEST(ShowBytes, EverySingleByteShowsAsOneVisibleCharacter) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const QString shown = ShowBytes(std::string_view(&byte, 1));
    char16_t expected = static_cast<char16_t>(value);
    if (value < 32) expected = static_cast<char16_t>(0x2400 + value);
    if (value == 127) expected = u'\u2421';
    ASSERT_EQ(shown.size(), 1) << "byte " << value;
    EXPECT_EQ(shown[0].unicode(), expected) << "byte " << value;
  }
}

}  // namespace
}  // namespace vornapax::gui
