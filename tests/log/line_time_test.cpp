// A line's time as the times column and a recording show it, in zones east and west of
// UTC, across a change to summer time, a year's end and the epoch.
#include "log/line_time.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace vornapax::log {
namespace {

std::int64_t Utc(int year, int month, int day, int hour, int minute, int second, int ms) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC)
      .toMSecsSinceEpoch();
}

TEST(LineTime, LocalDateTimeMillisecondsAndUtcOffset) {
  // Zones in the POSIX form, which needs no zone database.
  constexpr const char* Central = "CET-1CEST,M3.5.0,M10.5.0/3";
  const struct {
    const char* name;
    const char* zone;
    std::int64_t moment;
    const char* stamp;
  } cases[] = {
      {"UTC", "UTC0", Utc(2026, 12, 19, 0, 23, 45, 678), "2026-12-19 00:23:45.678 +0000"},
      {"an hour east in winter", Central, Utc(2026, 12, 19, 0, 23, 45, 678),
       "2026-12-19 01:23:45.678 +0100"},
      {"the last moment before summer time", Central, Utc(2026, 3, 29, 0, 59, 59, 999),
       "2026-03-29 01:59:59.999 +0100"},
      {"the first moment of summer time", Central, Utc(2026, 3, 29, 1, 0, 0, 0),
       "2026-03-29 03:00:00.000 +0200"},
      {"into the new year east of UTC", Central, Utc(2026, 12, 31, 23, 30, 0, 5),
       "2027-01-01 00:30:00.005 +0100"},
      {"half an hour west, summer", "NST3:30NDT,M3.2.0,M11.1.0", Utc(2026, 7, 1, 2, 0, 0, 0),
       "2026-06-30 23:30:00.000 -0230"},
      {"a quarter hour east", "NPT-5:45", Utc(2028, 2, 28, 18, 15, 0, 999),
       "2028-02-29 00:00:00.999 +0545"},
      {"before the epoch", "UTC0", -1, "1969-12-31 23:59:59.999 +0000"},
  };
  const char* const before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    // A thread of its own for each zone: the offset is kept per thread.
    std::string stamp;
    QString column;
    std::thread([&] {
      stamp = RecordStamp(c.moment);
      column = TimeColumn(c.moment);
    }).join();
    EXPECT_EQ(stamp, c.stamp) << "case: " << c.name;
    EXPECT_EQ(column.toStdString(), std::string(c.stamp).substr(11, TimeColumnLength))
        << "case: " << c.name;
    EXPECT_EQ(stamp.size(), static_cast<std::size_t>(RecordStampLength)) << "case: " << c.name;
  }
  if (before) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace vornapax::log
