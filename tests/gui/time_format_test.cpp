/*
 * Checks how a locale's time formats turn into clock settings, and how those settings write out a
 * time of day. From hands the four strings of a TLocaleFormats to TimeSettingsFromFormats; one
 * table compares the resulting fields, and another passes such settings on to FormatTime and
 * compares the text. The last test takes its settings from TimeSettingsFromLocale instead, while a
 * "C" locale is in force for the thread.
 */
#include "platform/gui/time_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>

#include <string>

namespace vornapax::gui {
namespace {

// The formats, designators and expected settings of a locale's LC_TIME.
struct TLocaleFormats {
  // Read first. A "%r" in it leads on to TFmtAmPm, so EnUs ends up as a 12-hour clock with a
  // leading zero, taken from "%I".
  const char* TFmt;
  // Matters only through "%r". A "%r" in here is not followed again, so the pair "%r", "%r" ends
  // in the defaults.
  const char* TFmtAmPm;
  // Empty gives "am". Each designator falls back by itself: "" with "PM" yields "am" and "PM".
  const char* AmStr;
  const char* PmStr;
};

constexpr TLocaleFormats CLocale = {"%H:%M:%S", "%I:%M:%S %p", "AM", "PM"};
constexpr TLocaleFormats EnUs = {"%r", "%I:%M:%S %p", "AM", "PM"};
constexpr TLocaleFormats DeDe = {"%T", "", "", ""};
constexpr TLocaleFormats KoKr = {"%p %I\xec\x8b\x9c %M\xeb\xb6\x84 %S\xec\xb4\x88",
                                 "%p %I\xec\x8b\x9c %M\xeb\xb6\x84 %S\xec\xb4\x88",
                                 "\xec\x98\xa4\xec\xa0\x84", "\xec\x98\xa4\xed\x9b\x84"};

TTimeSettings From(const TLocaleFormats& formats) {
  // All four arguments are C strings, so a swapped pair would still compile; keep the order of the
  // fields.
  return TimeSettingsFromFormats(formats.TFmt, formats.TFmtAmPm, formats.AmStr, formats.PmStr);
}

TEST(TimeSettings, FromTheFormatsOfALocale) {
  const struct {
    const char* name;
    TLocaleFormats formats;
    // Set by the hour conversion and its flag: "%H" and "%I" give true, "%k" and "%l" false, "-"
    // or "_" turns the zero off, and "0" turns it on even for "%k".
    bool leadingZero;
    bool clock24;
    // True only when "%p" or "%P" comes before a 12-hour hour; "%p %H:%M" expects false.
    bool designatorFirst;
    // The single character right after the hour, which may take several bytes: "%Hh %Mm" gives
    // "h", and "%H%%%M" gives "%". When another conversion or the end follows the hour, it is ":".
    std::string separator;
    std::string am;
    std::string pm;
  } cases[] = {
      {"C", CLocale, true, true, false, ":", "AM", "PM"},
      {"en_US through %r", EnUs, true, false, false, ":", "AM", "PM"},
      {"de_DE through %T", DeDe, true, true, false, ":", "am", "pm"},
      {"%R", {"%R", "", "", ""}, true, true, false, ":", "am", "pm"},
      {"%k", {"%k.%M", "", "", ""}, false, true, false, ".", "am", "pm"},
      {"%l", {"%l:%M:%S %p", "", "AM", "PM"}, false, false, false, ":", "AM", "PM"},
      {"%-H", {"%-H:%M", "", "", ""}, false, true, false, ":", "am", "pm"},
      {"%_H", {"%_H:%M", "", "", ""}, false, true, false, ":", "am", "pm"},
      {"%-I", {"%-I:%M %p", "", "a", "p"}, false, false, false, ":", "a", "p"},
      {"%_I", {"%_I:%M %p", "", "", ""}, false, false, false, ":", "am", "pm"},
      {"%0H", {"%0H:%M", "", "", ""}, true, true, false, ":", "am", "pm"},
      {"%0I", {"%0I:%M %p", "", "", ""}, true, false, false, ":", "am", "pm"},
      {"%0k gets the zero", {"%0k:%M", "", "", ""}, true, true, false, ":", "am", "pm"},
      {"alternative digits modifier", {"%OH:%OM", "", "", ""}, true, true, false, ":", "am", "pm"},
      {"ko_KR, designator first, multi-byte separator", KoKr, true, false, true, "\xec\x8b\x9c",
       "\xec\x98\xa4\xec\xa0\x84", "\xec\x98\xa4\xed\x9b\x84"},
      {"%P first", {"%P %I:%M", "", "", ""}, true, false, true, ":", "am", "pm"},
      {"designator after the hour", {"%I%p:%M", "", "", ""}, true, false, false, ":", "am", "pm"},
      {"designator before a 24-hour clock means nothing",
       {"%p %H:%M", "", "", ""},
       true,
       true,
       false,
       ":",
       "am",
       "pm"},
      {"dot separator", {"%H.%M.%S", "", "", ""}, true, true, false, ".", "am", "pm"},
      {"separator is one character", {"%Hh %Mm", "", "", ""}, true, true, false, "h", "am", "pm"},
      {"conversion right after the hour",
       {"%H%M%S", "", "", ""},
       true,
       true,
       false,
       ":",
       "am",
       "pm"},
      {"nothing after the hour", {"%M %H", "", "", ""}, true, true, false, ":", "am", "pm"},
      {"literal percent after the hour",
       {"%H%%%M", "", "", ""},
       true,
       true,
       false,
       "%",
       "am",
       "pm"},
      {"%%H is no hour", {"%%H %I.%M %p", "", "", ""}, true, false, false, ".", "am", "pm"},
      {"%r is taken once", {"%r", "%r", "", ""}, false, false, false, ":", "am", "pm"},
      {"%T inside the 12-hour format", {"%r", "%p %T", "", ""}, true, true, false, ":", "am", "pm"},
      {"no hour: the defaults",
       {"%M:%S", "%M %p", "vorm.", "nachm."},
       false,
       false,
       false,
       ":",
       "vorm.",
       "nachm."},
      {"empty formats", {"", "", "", ""}, false, false, false, ":", "am", "pm"},
      {"empty AM_STR only", {"%I:%M %p", "", "", "PM"}, true, false, false, ":", "am", "PM"},
      {"format ends inside a conversion", {"%H:%", "", "", ""}, true, true, false, ":", "am", "pm"},
  };
  for (const auto& c : cases) {
    const TTimeSettings s = From(c.formats);
    EXPECT_EQ(s.LeadingZero, c.leadingZero) << "case: " << c.name;
    EXPECT_EQ(s.Clock24, c.clock24) << "case: " << c.name;
    EXPECT_EQ(s.DesignatorFirst, c.designatorFirst) << "case: " << c.name;
    EXPECT_EQ(s.Separator, c.separator) << "case: " << c.name;
    EXPECT_EQ(s.AmDesignator, c.am) << "case: " << c.name;
    EXPECT_EQ(s.PmDesignator, c.pm) << "case: " << c.name;
  }
}

TEST(TimeSettings, MultiByteSeparatorIsCutAtTheNextConversion) {
  // A broken UTF-8 lead byte right before a conversion must not swallow the '%'.
  const TTimeSettings s = TimeSettingsFromFormats("%H\xe2%M", "", "", "");
  // The byte E2 announces a three-byte sequence, but the next two bytes are "%M", so the separator
  // stays one byte long.
  EXPECT_EQ(s.Separator, "\xe2");
}

// On a 12-hour clock hour 0 is written as 12 and 13 as 1, while a 24-hour clock shows no
// designator even if the settings hold one. Minutes and seconds keep two digits, and the one
// separator stands in both gaps, as the ko_KR texts show.
TEST(FormatTime, ClockTexts) {
  // Default settings are a 12-hour clock with ":", "am" and "pm", so moving the designator alone
  // gives "am 3:04:05" for 3, 4, 5.
  TTimeSettings zeroFirst;  // a hand-made designator-first clock without leading zeros
  zeroFirst.DesignatorFirst = true;
  const struct {
    const char* name;
    TTimeSettings settings;
    int hour, minute, second;
    std::string text;
  } cases[] = {
      {"C", From(CLocale), 9, 5, 0, "09:05:00"},
      {"C midnight", From(CLocale), 0, 0, 0, "00:00:00"},
      {"en_US after midnight", From(EnUs), 0, 15, 0, "12:15:00 AM"},
      {"en_US morning", From(EnUs), 9, 5, 7, "09:05:07 AM"},
      {"en_US noon", From(EnUs), 12, 0, 0, "12:00:00 PM"},
      {"en_US one after noon", From(EnUs), 13, 0, 0, "01:00:00 PM"},
      {"en_US last second", From(EnUs), 23, 59, 59, "11:59:59 PM"},
      {"%l after midnight", From({"%l:%M:%S %p", "", "AM", "PM"}), 0, 15, 0, "12:15:00 AM"},
      {"%l morning", From({"%l:%M:%S %p", "", "AM", "PM"}), 9, 5, 0, "9:05:00 AM"},
      {"de_DE", From(DeDe), 23, 59, 59, "23:59:59"},
      {"%k morning", From({"%k:%M:%S", "", "", ""}), 7, 0, 9, "7:00:09"},
      {"ko_KR afternoon", From(KoKr), 13, 5, 9,
       "\xec\x98\xa4\xed\x9b\x84 01\xec\x8b\x9c"
       "05\xec\x8b\x9c"
       "09"},
      {"ko_KR midnight", From(KoKr), 0, 0, 0,
       "\xec\x98\xa4\xec\xa0\x84 12\xec\x8b\x9c"
       "00\xec\x8b\x9c"
       "00"},
      {"empty AM_STR", From({"%I:%M:%S %p", "", "", ""}), 11, 0, 0, "11:00:00 am"},
      {"defaults", TTimeSettings{}, 12, 30, 0, "12:30:00 pm"},
      {"designator first without zero", zeroFirst, 3, 4, 5, "am 3:04:05"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatTime(c.settings, c.hour, c.minute, c.second), c.text) << "case: " << c.name;
}

// Reads the C library's own LC_TIME data, through a thread locale so that the global
// locale of the test program stays as it is.
TEST(TimeSettings, FromTheCLocale) {
  const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // Must stop the test here: uselocale with a null locale_t changes nothing, and the settings
  // would then come from whatever locale the thread already had.
  ASSERT_NE(cLocale, locale_t{});
  const locale_t previous = uselocale(cLocale);
  const TTimeSettings s = TimeSettingsFromLocale();
  // Put back before freelocale, since a locale must not be freed while the thread still uses it.
  // No assertion stands between the two uselocale calls, so none can return early and leave the
  // thread switched.
  uselocale(previous);
  freelocale(cLocale);
  EXPECT_TRUE(s.Clock24);
  EXPECT_TRUE(s.LeadingZero);
  EXPECT_EQ(s.Separator, ":");
  EXPECT_EQ(s.AmDesignator, "AM");
  EXPECT_EQ(s.PmDesignator, "PM");
  EXPECT_EQ(FormatTime(s, 9, 5, 0), "09:05:00");
}

}  // namespace
}  // namespace vornapax::gui
