/*
 * Finds a text in the log's shown lines, building the full shown line only while the peers column
 * is on. SetPattern works out where in the times column the text could start; Holds, IndexIn and
 * LastIndexIn then search the line's own text and compare the time only at those places. Update
 * keeps the numbers of matching lines in FMatching, and Find picks a line there by binary search
 * before it asks for the column. The order is SetPattern, Update, Find, with the same lines for
 * the last two, as Find turns the kept numbers into indexes by subtracting the first number.
 */
#include "log/log_search.h"

#include <algorithm>

namespace vornapax::log {

namespace {

constexpr int TimesLength = TShownLines::TimesLength;

// Whether c may stand at column p of the times column and its blank, "HH:MM:SS.mmm ".
bool FitsTimes(QChar c, int p) {
  if (p == 2 || p == 5) return c == u':';
  if (p == 8) return c == u'.';
  if (p == TimesLength - 1) return c == u' ';
  return c >= u'0' && c <= u'9';
}

}  // namespace

void TLogSearch::SetPattern(const QString& pattern, Qt::CaseSensitivity sensitivity) {
  FPattern = pattern;
  FSensitivity = sensitivity;
  FTimesStarts.clear();
  // A pattern that runs past the column is tested only up to the column's end: "5 a" fits at 11
  // alone, where its digit and blank close the column and the "a" is left to the line's text. The
  // starts come out ascending, which IndexIn and LastIndexIn rely on.
  for (int start = 0; start < TimesLength && !pattern.isEmpty(); ++start) {
    bool fits = true;
    for (int at = start; at < TimesLength && at - start < pattern.size() && fits; ++at) {
      fits = FitsTimes(pattern[at - start], at);
    }
    if (fits) FTimesStarts.push_back(start);
  }
  FMatching.clear();
  // Differs from any real prefix length, so the next Update looks at all lines again.
  FScannedPrefix = -1;
}

bool TLogSearch::MatchesAtTimes(const TShownLines& lines, int line, const char16_t* times,
                                int start) const {
  const int inTimes = std::min(static_cast<int>(FPattern.size()), TimesLength - start);
  for (int i = 0; i < inTimes; ++i) {
    // The times column's characters have no other letter case.
    const char16_t shown = start + i < TimeColumnLength ? times[start + i] : u' ';
    if (FPattern[i] != QChar(shown)) return false;
  }
  // What runs past the column must stand at the very start of the line's own text; FSensitivity
  // applies to this part alone.
  const QStringView rest = QStringView(FPattern).sliced(inTimes);
  if (rest.isEmpty()) return true;
  const QString& text = lines.OwnText(line);
  return text.size() >= rest.size() &&
         QStringView(text).left(rest.size()).compare(rest, FSensitivity) == 0;
}

bool TLogSearch::Holds(const TShownLines& lines, int line) const {
  if (FPattern.isEmpty()) return false;
  // The peers column, which differs in length from line to line, is looked at as shown.
  if (lines.WithPeers()) return lines.Line(line).contains(FPattern, FSensitivity);
  // The time is written out only when the text itself has no match and the pattern's shape could
  // fit a time.
  if (lines.OwnText(line).contains(FPattern, FSensitivity)) return true;
  if (lines.PrefixLength() == 0 || FTimesStarts.empty()) return false;
  char16_t times[TimeColumnLength];
  WriteTimeColumn(lines.Time(line), times);
  for (const int start : FTimesStarts) {
    if (MatchesAtTimes(lines, line, times, start)) return true;
  }
  return false;
}

int TLogSearch::IndexIn(const TShownLines& lines, int line, int column) const {
  if (lines.WithPeers()) {
    return static_cast<int>(lines.Line(line).indexOf(FPattern, std::max(0, column), FSensitivity));
  }
  const int prefix = lines.PrefixLength();
  // A match that starts in the times column comes before any in the text, so it is tried first.
  if (column < prefix && !FTimesStarts.empty()) {
    char16_t times[TimeColumnLength];
    WriteTimeColumn(lines.Time(line), times);
    for (const int start : FTimesStarts) {
      if (start >= column && MatchesAtTimes(lines, line, times, start)) return start;
    }
  }
  // With a prefix of 13, column 20 searches the text from 7 and a hit at 9 returns 22; column 5
  // searches from 0.
  const auto at = static_cast<int>(
      lines.OwnText(line).indexOf(FPattern, std::max(0, column - prefix), FSensitivity));
  return at >= 0 ? at + prefix : -1;
}

int TLogSearch::LastIndexIn(const TShownLines& lines, int line, int column) const {
  if (lines.WithPeers()) {
    const QString shown = lines.Line(line);
    return static_cast<int>(
        shown.lastIndexOf(FPattern, column < 0 ? shown.size() : column, FSensitivity));
  }
  const int prefix = lines.PrefixLength();
  const QString& text = lines.OwnText(line);
  if (column < 0) column = prefix + static_cast<int>(text.size());
  // Without this test a column inside the prefix would give lastIndexOf a negative start, which Qt
  // counts from the end of the text.
  if (column >= prefix) {
    const auto at = static_cast<int>(text.lastIndexOf(FPattern, column - prefix, FSensitivity));
    if (at >= 0) return at + prefix;
  }
  if (prefix > 0 && !FTimesStarts.empty()) {
    char16_t times[TimeColumnLength];
    WriteTimeColumn(lines.Time(line), times);
    for (auto start = FTimesStarts.rbegin(); start != FTimesStarts.rend(); ++start) {
      if (*start <= column && MatchesAtTimes(lines, line, times, *start)) return *start;
    }
  }
  return -1;
}

void TLogSearch::Update(const TShownLines& lines) {
  const std::uint64_t first = lines.FirstNumber();
  const std::uint64_t end = first + static_cast<std::uint64_t>(lines.LineCount());
  // An end below FScannedEnd means the numbers no longer continue those scanned, so the kept ones
  // are dropped too.
  if (FScannedPrefix != lines.PrefixLength() || FScannedPeers != lines.WithPeers() ||
      FScannedStore != &lines.Store() || FScannedOnly != lines.Only() || FScannedEnd > end) {
    FMatching.clear();
    FScannedEnd = first;
    FScannedStore = &lines.Store();
    FScannedOnly = lines.Only();
    FScannedPrefix = lines.PrefixLength();
    FScannedPeers = lines.WithPeers();
  }
  while (!FMatching.empty() && FMatching.front() < first) FMatching.pop_front();
  if (FPattern.isEmpty()) {
    FScannedEnd = end;
    return;
  }
  // Lines may have gone before they were scanned: scanned up to 100 with first now 130, the loop
  // starts at 130, and the index stays at 0 or above.
  for (std::uint64_t number = std::max(FScannedEnd, first); number < end; ++number) {
    if (Holds(lines, static_cast<int>(number - first))) FMatching.push_back(number);
  }
  FScannedEnd = end;
}

std::optional<TLogSearch::TMatch> TLogSearch::Find(const TShownLines& lines, TPosition from,
                                                   bool forward) const {
  if (FPattern.isEmpty() || FMatching.empty()) return std::nullopt;
  const std::uint64_t first = lines.FirstNumber();
  const int length = static_cast<int>(FPattern.size());
  const auto match = [&](int line, int column, bool wrapped) {
    return TMatch{{line, column}, {line, column + length}, wrapped};
  };
  const std::uint64_t number = first + static_cast<std::uint64_t>(std::max(0, from.Line));
  if (forward) {
    if (from.Line < lines.LineCount()) {
      const int at = IndexIn(lines, from.Line, std::max(0, from.Column));
      if (at >= 0) return match(from.Line, at, false);
    }
    // Strictly after the line just tried: with matches in 10, 14 and 20, number 14 leads to 20,
    // and 20 wraps to 10.
    const auto next = std::upper_bound(FMatching.begin(), FMatching.end(), number);
    const bool wrapped = next == FMatching.end();
    const auto line = static_cast<int>((wrapped ? FMatching.front() : *next) - first);
    return match(line, IndexIn(lines, line, 0), wrapped);
  }
  // A match ending by column 10 with length 4 starts at 6 or before. A column below the length
  // could give -1, which LastIndexIn takes as the line's end.
  if (from.Line < lines.LineCount() && from.Column >= length) {
    const int at = LastIndexIn(lines, from.Line, from.Column - length);
    if (at >= 0) return match(from.Line, at, false);
  }
  // The entry before lower_bound is the nearest earlier matching line; at begin there is none, so
  // the search wraps to the last.
  const auto here = std::lower_bound(FMatching.begin(), FMatching.end(), number);
  const bool wrapped = here == FMatching.begin();
  const auto line = static_cast<int>((wrapped ? FMatching.back() : *std::prev(here)) - first);
  return match(line, LastIndexIn(lines, line, -1), wrapped);
}

std::vector<int> TLogSearch::MatchesInLine(const TShownLines& lines, int line) const {
  std::vector<int> columns;
  if (FPattern.isEmpty() || line < 0 || line >= lines.LineCount()) return columns;
  const int length = static_cast<int>(FPattern.size());
  // Stepping by the whole length avoids overlap: "aa" in "aaaaa" gives 0 and 2. The empty pattern
  // is turned away above, as a step of 0 would never end.
  for (int at = IndexIn(lines, line, 0); at >= 0; at = IndexIn(lines, line, at + length)) {
    columns.push_back(at);
  }
  return columns;
}

}  // namespace vornapax::log
