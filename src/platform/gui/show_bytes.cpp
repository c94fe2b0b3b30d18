#include "platform/gui/show_bytes.h"

#include <cstddef>
#include <cstdint>

namespace vornapax::gui {

namespace {

constexpr bool IsPrintableAscii(unsigned char byte) { return byte >= 32 && byte < 127; }

constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// The length of the valid UTF-8 sequence that starts at bytes[at], or 0 when there is
// none there. The ranges of the second byte rule out overlong forms (C0, C1, E0 80..9F,
// F0 80..8F), surrogates (ED A0..BF) and code points above U+10FFFF (F4 90.., F5..FF).
std::size_t SequenceLength(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  const auto second = static_cast<unsigned char>(bytes[at + 1]);
  if (second < secondLow || second > secondHigh) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(bytes[at + i]))) return 0;
  }
  return length;
}

char32_t DecodeSequence(std::string_view bytes, std::size_t at, std::size_t length) {
  static constexpr unsigned char LeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t code = static_cast<unsigned char>(bytes[at]) & LeadMask[length];
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3FU);
  }
  return code;
}

}  // namespace

QString ShowBytes(std::string_view bytes) {
  // Most of what the log shows is plain ASCII: find the first byte that needs work and
  // hand everything before it to Qt's bulk Latin-1 conversion.
  std::size_t plain = 0;
  while (plain < bytes.size() && IsPrintableAscii(static_cast<unsigned char>(bytes[plain]))) {
    ++plain;
  }
  if (plain == bytes.size()) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }

  // No byte becomes more than one UTF-16 unit except a 4-byte sequence, which becomes
  // two, so the byte count bounds the result.
  QString shown(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = shown.data();
  for (std::size_t i = 0; i < plain; ++i) *out++ = QLatin1Char(bytes[i]);

  std::size_t at = plain;
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (IsPrintableAscii(byte)) {
      *out++ = QChar(byte);
      ++at;
    } else if (byte < 32) {
      *out++ = QChar(static_cast<char16_t>(0x2400U + byte));
      ++at;
    } else if (byte == 127) {
      *out++ = QChar(static_cast<char16_t>(0x2421U));
      ++at;
    } else if (const std::size_t length = SequenceLength(bytes, at); length != 0) {
      const char32_t code = DecodeSequence(bytes, at, length);
      if (QChar::requiresSurrogates(code)) {
        *out++ = QChar(QChar::highSurrogate(code));
        *out++ = QChar(QChar::lowSurrogate(code));
      } else {
        *out++ = QChar(static_cast<char16_t>(code));
      }
      at += length;
    } else {
      *out++ = QChar(byte);
      ++at;
    }
  }
  shown.truncate(out - shown.constData());
  return shown;
}

}  // namespace vornapax::gui
