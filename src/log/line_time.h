// The time a log line was added, as the log's times column and a recording show it.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace vornapax::log {

/// The wall clock: milliseconds since 1970-01-01 00:00 UTC.
std::int64_t NowMsecs();

/// Characters of TimeColumn: "HH:MM:SS.mmm".
inline constexpr int TimeColumnLength = 12;
/// The local time of day of a moment, "HH:MM:SS.mmm", appended to out, or written to
/// TimeColumnLength characters from out.
void AppendTimeColumn(std::int64_t msecs, QString& out);
void WriteTimeColumn(std::int64_t msecs, char16_t* out);
QString TimeColumn(std::int64_t msecs);

/// Characters of RecordStamp: "YYYY-MM-DD HH:MM:SS.mmm +hhmm".
inline constexpr int RecordStampLength = 29;
/// The local date and time of a moment with milliseconds and the UTC offset,
/// "2026-12-19 01:23:45.678 +0100", appended to out.
void AppendRecordStamp(std::int64_t msecs, std::string& out);
std::string RecordStamp(std::int64_t msecs);

}  // namespace vornapax::log
