#include "log/line_time.h"

#include <time.h>

#include <algorithm>
#include <array>

namespace vornapax::log {

namespace {

// The UTC offset is asked of the C library once per quarter of an hour of UTC: every
// zone of today changes its offset on a quarter hour, and asking costs far more than the
// rest of the formatting, which the times column does for every line in a search.
constexpr std::int64_t OffsetSpan = 15 * 60 * 1000;

std::int64_t FloorDiv(std::int64_t value, std::int64_t by) {
  const std::int64_t quotient = value / by;
  return quotient * by > value ? quotient - 1 : quotient;
}

struct TLocal {
  std::int64_t Days = 0;  // since 1970-01-01, local
  int Millisecond = 0;    // of the local day
  int Offset = 0;         // seconds east of UTC
};

TLocal LocalOf(std::int64_t msecs) {
  thread_local std::int64_t cachedSpan = INT64_MIN;
  thread_local int cachedOffset = 0;
  const std::int64_t span = FloorDiv(msecs, OffsetSpan);
  if (span != cachedSpan) {
    const time_t seconds = static_cast<time_t>(FloorDiv(msecs, 1000));
    tm local{};
    cachedOffset = localtime_r(&seconds, &local) ? static_cast<int>(local.tm_gmtoff) : 0;
    cachedSpan = span;
  }
  const std::int64_t localMsecs = msecs + std::int64_t{cachedOffset} * 1000;
  const std::int64_t days = FloorDiv(localMsecs, 86400000);
  return {days, static_cast<int>(localMsecs - days * 86400000), cachedOffset};
}

// The civil date of a day count (days since 1970-01-01, proleptic Gregorian).
struct TDate {
  std::int64_t Year;
  int Month;
  int Day;
};
TDate DateOf(std::int64_t days) {
  days += 719468;
  const std::int64_t era = FloorDiv(days, 146097);
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  const auto day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const auto month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

template <class TChar, std::size_t N>
void PutDigits(std::array<TChar, N>& text, std::size_t at, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    text[at + static_cast<std::size_t>(i)] = static_cast<TChar>('0' + value % 10);
    value /= 10;
  }
}

// "HH:MM:SS.mmm" of a millisecond of the day, at text[at].
template <class TChar, std::size_t N>
void PutTimeOfDay(std::array<TChar, N>& text, std::size_t at, int millisecond) {
  PutDigits(text, at, millisecond / 3600000, 2);
  text[at + 2] = ':';
  PutDigits(text, at + 3, millisecond / 60000 % 60, 2);
  text[at + 5] = ':';
  PutDigits(text, at + 6, millisecond / 1000 % 60, 2);
  text[at + 8] = '.';
  PutDigits(text, at + 9, millisecond % 1000, 3);
}

// The stamp of a moment, made afresh.
std::array<char, RecordStampLength> MakeRecordStamp(std::int64_t msecs);

}  // namespace

std::int64_t NowMsecs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void WriteTimeColumn(std::int64_t msecs, char16_t* out) {
  std::array<char16_t, TimeColumnLength> text{};
  PutTimeOfDay(text, 0, LocalOf(msecs).Millisecond);
  std::copy(text.begin(), text.end(), out);
}

void AppendTimeColumn(std::int64_t msecs, QString& out) {
  std::array<char16_t, TimeColumnLength> text{};
  WriteTimeColumn(msecs, text.data());
  out.append(reinterpret_cast<const QChar*>(text.data()), TimeColumnLength);
}

QString TimeColumn(std::int64_t msecs) {
  QString text;
  text.reserve(TimeColumnLength);
  AppendTimeColumn(msecs, text);
  return text;
}

void AppendRecordStamp(std::int64_t msecs, std::string& out) {
  // Lines come many to a second: the date, the time to the second and the offset are
  // made once a second.
  thread_local std::int64_t cachedSecond = INT64_MIN;
  thread_local std::array<char, RecordStampLength> cached{};
  const std::int64_t second = FloorDiv(msecs, 1000);
  if (second != cachedSecond) {
    cached = MakeRecordStamp(second * 1000);
    cachedSecond = second;
  }
  std::array<char, RecordStampLength> text = cached;
  PutDigits(text, 20, static_cast<int>(msecs - second * 1000), 3);
  out.append(text.data(), text.size());
}

namespace {

std::array<char, RecordStampLength> MakeRecordStamp(std::int64_t msecs) {
  const TLocal local = LocalOf(msecs);
  const TDate date = DateOf(local.Days);
  std::array<char, RecordStampLength> text{};
  // Years outside 0..9999 do not come from a clock; they keep four digits of their own.
  PutDigits(text, 0, static_cast<int>(((date.Year % 10000) + 10000) % 10000), 4);
  text[4] = '-';
  PutDigits(text, 5, date.Month, 2);
  text[7] = '-';
  PutDigits(text, 8, date.Day, 2);
  text[10] = ' ';
  PutTimeOfDay(text, 11, local.Millisecond);
  text[23] = ' ';
  const int offset = local.Offset < 0 ? -local.Offset : local.Offset;
  text[24] = local.Offset < 0 ? '-' : '+';
  PutDigits(text, 25, offset / 3600 * 100 + offset / 60 % 60, 4);
  return text;
}

}  // namespace

std::string RecordStamp(std::int64_t msecs) {
  std::string text;
  AppendRecordStamp(msecs, text);
  return text;
}

}  // namespace vornapax::log
