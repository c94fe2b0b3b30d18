// The clock's time format: settings taken from the C library's LC_TIME once at start,
// and a pure formatting function over (settings, time).
#pragma once

#include <string>

namespace vornapax::gui {

struct TTimeSettings {
  bool LeadingZero = false;      ///< hours with a leading zero
  bool Clock24 = false;          ///< 24-hour clock; else 12-hour with a designator
  bool DesignatorFirst = false;  ///< the designator stands before the time
  std::string Separator = ":";
  std::string AmDesignator = "am";
  std::string PmDesignator = "pm";
};

/// Maps the strftime formats and designators of a locale onto the settings.
TTimeSettings TimeSettingsFromFormats(const std::string& tFmt, const std::string& tFmtAmPm,
                                      const std::string& amStr, const std::string& pmStr);
/// The settings of the process's LC_TIME locale (nl_langinfo).
TTimeSettings TimeSettingsFromLocale();
/// The clock text for hour 0-23, minute and second.
std::string FormatTime(const TTimeSettings& settings, int hour, int minute, int second);

}  // namespace vornapax::gui
