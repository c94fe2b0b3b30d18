#include "log/show_bytes.h"

#include <QChar>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "log/default_ignorable.h"

namespace vornapax::log {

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

// How a character from 128 up shows.
enum class TKind {
  Itself,
  // It would break, hide or reorder the text around it: the C1 controls (U+0085 is a
  // line break to many programs), the line and paragraph separators, the format
  // characters, which are invisible and some of which move the text that follows them
  // (U+202E shows "exe.txt" as "txt.exe"), every other character that draws as nothing
  // (variation selectors, tags, fillers: Unicode's default ignorables), U+FFFC, which
  // stands for an object that is not there, and the code points Qt knows no character
  // for, which no font draws either.
  StandIn,
  // It is drawn on the character before it: an accent, a vowel sign, an enclosing circle.
  Mark,
};

TKind KindOf(char32_t code) {
  if (code < 0xA0 || code == 0xFFFC) return TKind::StandIn;
  // Below U+034F only the soft hyphen is a default ignorable, and it is a format character.
  if (code >= 0x34F && IsDefaultIgnorable(code)) return TKind::StandIn;
  switch (QChar::category(code)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_NotAssigned:
      return TKind::StandIn;
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
      return TKind::Mark;
    default:
      return QChar::combiningClass(code) != 0 ? TKind::Mark : TKind::Itself;
  }
}

// Whether a mark may be drawn on the character shown last (0 when nothing is shown yet):
// not at the start of the text, and not on ASCII other than a letter or a digit. Every
// text the program puts before a peer's bytes ends in such a character ("[INCAME:]",
// "[SERVER] echo - ", a quote), and so does a stand-in ('>'), so a peer's mark never
// draws on the program's words; marks after a stand-in become stand-ins as well.
bool CarriesMarks(char16_t last) {
  if (last == 0) return false;
  if (last >= 0x80) return true;
  return (last >= u'0' && last <= u'9') || (last >= u'A' && last <= u'Z') ||
         (last >= u'a' && last <= u'z');
}

// The longest stand-in: "<U+10FFFF>".
constexpr qsizetype StandInMax = 10;

// The shown text, written through a pointer. The room left always covers one unit for
// every byte still to come, which is all that a byte or a sequence ever takes, except a
// stand-in: only that asks for more room.
class TShown {
 public:
  explicit TShown(std::size_t room)
      : FText(static_cast<qsizetype>(room), Qt::Uninitialized), FAt(FText.data()) {}

  void Put(char16_t unit) { *FAt++ = QChar(unit); }
  // The unit shown last, 0 when none.
  char16_t Last() const { return FAt == FText.constData() ? u'\0' : FAt[-1].unicode(); }

  // The code point as "<U+" and at least four upper-case hex digits and ">", with room
  // kept for the bytes still to come.
  void PutStandIn(char32_t code, std::size_t bytesToCome) {
    const qsizetype used = FAt - FText.constData();
    const qsizetype needed = used + StandInMax + static_cast<qsizetype>(bytesToCome);
    if (needed > FText.size()) {
      FText.resize(std::max(needed, FText.size() * 2));
      FAt = FText.data() + used;
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    Put(u'<');
    Put(u'U');
    Put(u'+');
    int digits = 4;
    while (digits < 6 && (code >> (4 * digits)) != 0) ++digits;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
      Put(static_cast<char16_t>(Hex[(code >> shift) & 0xFU]));
    }
    Put(u'>');
  }

  QString Take() {
    FText.truncate(FAt - FText.constData());
    return std::move(FText);
  }

 private:
  QString FText;
  QChar* FAt;
};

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

  TShown shown(bytes.size());
  for (std::size_t i = 0; i < plain; ++i) shown.Put(static_cast<char16_t>(bytes[i]));

  std::size_t at = plain;
  int marks = 0;  // marks shown on the character before them, in a row
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (IsPrintableAscii(byte)) {
      shown.Put(byte);
      ++at;
      marks = 0;
      continue;
    }
    if (byte < 32 || byte == 127) {
      shown.Put(static_cast<char16_t>(byte == 127 ? 0x2421U : 0x2400U + byte));
      ++at;
      marks = 0;
      continue;
    }
    // A valid sequence is its character; any other byte the Latin-1 character of it.
    std::size_t length = SequenceLength(bytes, at);
    char32_t code = byte;
    if (length != 0) {
      code = DecodeSequence(bytes, at, length);
    } else {
      length = 1;
    }
    at += length;
    const TKind kind = KindOf(code);
    bool standIn = kind == TKind::StandIn;
    if (kind == TKind::Mark) {
      // Past the bound a run of marks would only pile up over the lines around it.
      standIn = marks == MarksPerCharacter || !CarriesMarks(shown.Last());
      if (!standIn) ++marks;
    } else {
      marks = 0;
    }
    if (standIn) {
      shown.PutStandIn(code, bytes.size() - at);
    } else if (QChar::requiresSurrogates(code)) {
      shown.Put(QChar::highSurrogate(code));
      shown.Put(QChar::lowSurrogate(code));
    } else {
      shown.Put(static_cast<char16_t>(code));
    }
  }
  return shown.Take();
}

namespace {

bool IsHexDigit(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

}  // namespace

QString CutShownLine(const QString& line) {
  if (line.size() <= ShownLineLimit) return line;
  qsizetype kept = ShownLineLimit;
  // A stand-in the cut would split goes whole: its start, "<U+" and at most six digits,
  // is at most nine characters before the cut.
  for (qsizetype i = kept - 1; i >= kept - (StandInMax - 1); --i) {
    const QChar c = line[i];
    if (c == u'<') {
      const QStringView begun = QStringView(line).sliced(i, kept - i);
      if (QStringView(u"<U+").startsWith(begun.left(3))) kept = i;
      break;
    }
    if (!IsHexDigit(c) && c != u'U' && c != u'+') break;
  }
  if (line[kept - 1].isHighSurrogate()) --kept;  // nor half a character
  return line.first(kept) + u'<' + QString::number(line.size() - kept) +
         QStringLiteral(" more characters not shown>");
}

}  // namespace vornapax::log
