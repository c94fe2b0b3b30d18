/*
 * Turns a locale's strftime time formats into a few settings and writes clock texts from them. The
 * formats are first flattened, with %r, %T and %R replaced by what they stand for, then scanned up
 * to the first hour conversion, which decides the clock, the leading zero, the separator and the
 * designator's place. FormatTime works from the settings alone. The locale is read as it stands at
 * the call, so setlocale has to come first.
 */
#include "platform/gui/time_format.h"

#include <langinfo.h>

#include <cstddef>
#include <string_view>

namespace vornapax::gui {

namespace {

// One conversion of a strftime format: '%', GNU flags, a field width, an E or O
// modifier, then the conversion character.
struct TConversion {
  std::size_t Start = 0;
  std::size_t End = 0;  ///< one past the conversion character
  char Flag = 0;        ///< the last of the flags, 0 when there is none
  char Letter = 0;      ///< 0 when the format ends inside the conversion
};

bool IsFlag(char c) { return c == '-' || c == '_' || c == '0' || c == '^' || c == '#'; }

// Expects a '%' at start. "%-I" gives Flag '-' and Letter 'I'; a width is skipped and not kept.
// End is at least start + 1, even for a lone '%' at the end, so a scan that goes on from End
// always advances.
TConversion ReadConversion(std::string_view format, std::size_t start) {
  TConversion conversion;
  conversion.Start = start;
  std::size_t at = start + 1;
  while (at < format.size() && IsFlag(format[at])) conversion.Flag = format[at++];
  while (at < format.size() && format[at] >= '0' && format[at] <= '9') ++at;
  if (at < format.size() && (format[at] == 'E' || format[at] == 'O')) ++at;
  if (at < format.size()) conversion.Letter = format[at++];
  conversion.End = at;
  return conversion;
}

// Replaces the conversions named in replace by their texts in one pass; the texts put
// in are not looked at again, and "%%" stays as it is.
template <typename TReplace>
std::string Expand(std::string_view format, TReplace replace) {
  std::string result;
  std::size_t at = 0;
  while (at < format.size()) {
    if (format[at] != '%') {
      result += format[at++];
      continue;
    }
    const TConversion conversion = ReadConversion(format, at);
    const std::string_view original = format.substr(at, conversion.End - at);
    // Just the bare two-character form is replaced: "%T" is, while "%-T" or "%10T" is copied
    // unchanged, as the replacement could not carry the flag or width.
    if (conversion.Flag == 0 && original.size() == 2) {
      if (const char* text = replace(conversion.Letter)) {
        result += text;
        at = conversion.End;
        continue;
      }
    }
    result += original;
    at = conversion.End;
  }
  return result;
}

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The first character of the literal text after the hour, or ":" when a conversion
// follows directly or the format ends.
std::string SeparatorAfter(std::string_view format, std::size_t at) {
  if (at >= format.size()) return ":";
  if (format[at] == '%') {
    if (at + 1 < format.size() && format[at + 1] == '%') return "%";
    return ":";
  }
  std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(format[at]));
  std::size_t available = 0;
  // Stops at a '%' or the format's end, so a cut-off UTF-8 sequence does not swallow the next
  // conversion. "%Hh%M" gives "h".
  while (available < length && at + available < format.size() && format[at + available] != '%')
    ++available;
  return std::string(format.substr(at, available));
}

std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

}  // namespace

TTimeSettings TimeSettingsFromFormats(const std::string& tFmt, const std::string& tFmtAmPm,
                                      const std::string& amStr, const std::string& pmStr) {
  TTimeSettings settings;
  if (!amStr.empty()) settings.AmDesignator = amStr;
  if (!pmStr.empty()) settings.PmDesignator = pmStr;

  // %r goes first because its text may itself hold %T or %R, which the second pass then resolves;
  // Expand does not look again at what it put in.
  const std::string withAmPm = Expand(
      tFmt, [&](char letter) -> const char* { return letter == 'r' ? tFmtAmPm.c_str() : nullptr; });
  const std::string format = Expand(withAmPm, [](char letter) -> const char* {
    if (letter == 'T') return "%H:%M:%S";
    if (letter == 'R') return "%H:%M";
    return nullptr;
  });

  bool designatorSeen = false;
  std::size_t at = 0;
  while (at < format.size()) {
    if (format[at] != '%') {
      ++at;
      continue;
    }
    const TConversion conversion = ReadConversion(format, at);
    at = conversion.End;
    switch (conversion.Letter) {
      case 'p':
      case 'P':
        designatorSeen = true;
        continue;
      case 'H':
      case 'I':
        settings.LeadingZero = true;
        break;
      case 'k':
      case 'l':
        settings.LeadingZero = false;
        break;
      default:
        continue;
    }
    // An explicit flag overrules the letter's default: "%-I" drops the zero, "%0l" adds it.
    if (conversion.Flag == '-' || conversion.Flag == '_') settings.LeadingZero = false;
    if (conversion.Flag == '0') settings.LeadingZero = true;
    settings.Clock24 = conversion.Letter == 'H' || conversion.Letter == 'k';
    // The scan returns at the first hour, so a designator counts as seen only when it stands
    // before it: true for "%p %I:%M", false for "%I:%M %p".
    settings.DesignatorFirst = !settings.Clock24 && designatorSeen;
    settings.Separator = SeparatorAfter(format, conversion.End);
    return settings;
  }
  // Without an hour conversion the defaults stand: a 12-hour clock, no leading zero and ":".
  return settings;
}

TTimeSettings TimeSettingsFromLocale() {
  const auto item = [](nl_item which) {
    const char* text = nl_langinfo(which);
    // Copied at once, as a later nl_langinfo call may overwrite the text.
    return std::string(text != nullptr ? text : "");
  };
  return TimeSettingsFromFormats(item(T_FMT), item(T_FMT_AMPM), item(AM_STR), item(PM_STR));
}

std::string FormatTime(const TTimeSettings& settings, int hour, int minute, int second) {
  int shownHour = hour;
  if (!settings.Clock24) {
    shownHour = hour % 12;
    // Hours 0 and 12 both show as 12, and 13 as 1.
    if (shownHour == 0) shownHour = 12;
  }
  std::string text = settings.LeadingZero ? TwoDigits(shownHour) : std::to_string(shownHour);
  text += settings.Separator;
  text += TwoDigits(minute);
  text += settings.Separator;
  text += TwoDigits(second);
  if (settings.Clock24) return text;

  // Chosen by hour, since shownHour is 12 at midnight and at noon alike. With the default settings
  // 0, 5, 9 gives "12:05:09 am".
  const std::string& designator = hour < 12 ? settings.AmDesignator : settings.PmDesignator;
  if (settings.DesignatorFirst) return designator + " " + text;
  return text + " " + designator;
}

}  // namespace vornapax::gui
