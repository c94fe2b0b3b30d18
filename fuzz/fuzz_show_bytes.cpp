// Shows arbitrary bytes as the log would and checks that nothing in the shown text can
// break, hide or reorder it, that nothing shown draws as nothing, that a combining mark
// shows only on a letter, a digit or a character from 128 up and at most
// MarksPerCharacter of them in a row, and that the shown text reads back, in order, to
// exactly the bytes that came: each character either is one byte, or the UTF-8 sequence
// or the Latin-1 byte it stands for, or a control picture, or a stand-in "<U+XXXX>".
//
// Input: the bytes of one received line.
#include <QChar>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/default_ignorable.h"
#include "log/show_bytes.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// What moves, hides or breaks text: controls (line ends among them), format characters
// (bidirectional marks, embeddings, overrides and isolates, zero-width characters), the
// line and paragraph separators, and whatever draws as nothing: the default ignorables
// (variation selectors, tags, fillers), U+FFFC and the code points without a character.
bool BreaksHidesOrReorders(char32_t code) {
  if (vornapax::log::IsDefaultIgnorable(code) || code == 0xFFFC) return true;
  switch (QChar::direction(code)) {
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
      return true;
    default:
      break;
  }
  const QChar::Category category = QChar::category(code);
  return category == QChar::Other_Control || category == QChar::Other_Format ||
         category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
         category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned;
}

bool IsMark(char32_t code) {
  switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
      return true;
    default:
      return QChar::combiningClass(code) != 0;
  }
}

// Whether a mark may draw on the character shown before it (none: the start).
bool CarriesMarks(const std::u32string& codes, std::size_t at) {
  if (at == 0) return false;
  const char32_t before = codes[at - 1];
  return before >= 0x80 || (before >= '0' && before <= '9') || (before >= 'A' && before <= 'Z') ||
         (before >= 'a' && before <= 'z');
}

QString Character(char32_t code) {
  // Not QString::fromUcs4, which drops a U+FEFF at the start as a byte order mark.
  const QChar pair[] = {QChar(QChar::highSurrogate(code)), QChar(QChar::lowSurrogate(code))};
  return QChar::requiresSurrogates(code) ? QString(pair, 2)
                                         : QString(QChar(static_cast<char16_t>(code)));
}

std::string Utf8(char32_t code) { return Character(code).toStdString(); }

int HexDigit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const QString shown = vornapax::log::ShowBytes(line);
  const std::u32string codes = shown.toStdU32String();
  Check(QString::fromStdU32String(codes) == shown);  // no half of a surrogate pair

  std::size_t at = 0;  // the next byte of the line that the shown text must account for
  std::size_t i = 0;
  int marks = 0;  // marks shown in a row
  while (i < codes.size()) {
    const char32_t code = codes[i];
    const int marksBefore = marks;
    Check(!BreaksHidesOrReorders(code));
    if (IsMark(code)) {
      Check(CarriesMarks(codes, i) && ++marks <= vornapax::log::MarksPerCharacter);
    } else {
      marks = 0;
    }
    Check(at < line.size());
    const auto byte = static_cast<unsigned char>(line[at]);
    // A stand-in comes from a byte from 128 up; a '<' from the line is just itself.
    if (code == '<' && byte != '<') {
      Check(i + 3 < codes.size() && codes[i + 1] == 'U' && codes[i + 2] == '+');
      std::size_t j = i + 3;
      char32_t standsFor = 0;
      int digits = 0;
      for (; j < codes.size() && HexDigit(codes[j]) >= 0; ++j, ++digits) {
        standsFor = standsFor * 16 + static_cast<char32_t>(HexDigit(codes[j]));
        Check(digits < 6);
      }
      Check(digits >= 4 && (digits == 4 || codes[i + 3] != '0'));
      Check(j < codes.size() && codes[j] == '>');
      Check(standsFor >= 0x80);
      // Never a visible character, other than a mark with nothing of the peer's to draw
      // on or one past the bound.
      if (!BreaksHidesOrReorders(standsFor)) {
        Check(IsMark(standsFor) &&
              (!CarriesMarks(codes, i) || marksBefore == vornapax::log::MarksPerCharacter));
      }
      i = j + 1;
      const std::string sequence = Utf8(standsFor);
      if (line.substr(at, sequence.size()) == sequence) {
        at += sequence.size();
      } else {
        Check(standsFor <= 0xFF && byte == standsFor);
        ++at;
      }
      continue;
    }
    ++i;
    // A control picture from the line itself (a valid sequence) is just itself too.
    if (byte < 0x20 || byte == 0x7F) {
      Check(code == (byte == 0x7F ? 0x2421U : 0x2400U + byte));
      ++at;
    } else if (code < 0x80) {
      Check(byte == code);
      ++at;
    } else if (const std::string sequence = Utf8(code);
               line.substr(at, sequence.size()) == sequence) {
      at += sequence.size();  // a valid sequence shows as its character
    } else {
      Check(code <= 0xFF && byte == code);  // any other byte as its Latin-1 character
      ++at;
    }
  }
  Check(at == line.size());
  return 0;
}
