/*
 * Finds a pattern in the shown lines, each taken as a times prefix followed by its stored text,
 * with columns counted across both. SetPattern drops earlier results, Update records which lines
 * match, and Find uses that record to jump between lines, working out columns when asked. Lines
 * are remembered by running number instead of index, so the record stays valid when old lines drop
 * off the front.
 */
#include "platform/gui/log_search.h"

#include <algorithm>

namespace vornapax::gui {

namespace {

// Has to accept every character a prefix can contain: a pattern starting with any other is not
// looked for in the times column.
bool IsTimesCharacter(QChar c) {
  return (c >= u'0' && c <= u'9') || c == u':' || c == u'.' || c == u' ';
}

}  // namespace

void TLogSearch::SetPattern(const QString& pattern, Qt::CaseSensitivity sensitivity) {
  FPattern = pattern;
  FSensitivity = sensitivity;
  FMayStartInTimes = !pattern.isEmpty() && IsTimesCharacter(pattern[0]);
  FMatching.clear();
  // No prefix has this length, so the next Update scans from the start.
  FScannedPrefix = -1;
}

// The prefix plus one character less of text than the pattern has, so a match here must start in
// the prefix. With a prefix of 13 and a pattern of 4 the head has 16 characters, and the last
// possible start is 12.
QString TLogSearch::Head(const TShownLines& lines, int line) const {
  QString head = lines.Prefix(line);
  head += QStringView(lines.Store().Line(line)).left(FPattern.size() - 1);
  return head;
}

bool TLogSearch::Holds(const TShownLines& lines, int line) const {
  if (lines.Store().Line(line).contains(FPattern, FSensitivity)) return true;
  return FMayStartInTimes && lines.PrefixLength() > 0 &&
         Head(lines, line).contains(FPattern, FSensitivity);
}

int TLogSearch::IndexIn(const TShownLines& lines, int line, int column) const {
  const int prefix = lines.PrefixLength();
  if (column < prefix && FMayStartInTimes) {
    // A match in the head starts in the times column: the head holds less of the text.
    const auto at = static_cast<int>(Head(lines, line).indexOf(FPattern, column, FSensitivity));
    if (at >= 0) return at;
  }
  const auto at = static_cast<int>(
      lines.Store().Line(line).indexOf(FPattern, std::max(0, column - prefix), FSensitivity));
  return at >= 0 ? at + prefix : -1;
}

// Finds the last match starting at or before column; a negative column means the end of the line.
// The text is tried first because its matches lie to the right of those starting in the prefix.
int TLogSearch::LastIndexIn(const TShownLines& lines, int line, int column) const {
  const int prefix = lines.PrefixLength();
  const QString& text = lines.Store().Line(line);
  if (column < 0) column = prefix + static_cast<int>(text.size());
  if (column >= prefix) {
    const auto at = static_cast<int>(text.lastIndexOf(FPattern, column - prefix, FSensitivity));
    if (at >= 0) return at + prefix;
  }
  if (prefix > 0 && FMayStartInTimes) {
    const QString head = Head(lines, line);
    return static_cast<int>(head.lastIndexOf(FPattern, std::min(column, prefix - 1), FSensitivity));
  }
  return -1;
}

void TLogSearch::Update(const TShownLines& lines) {
  const std::uint64_t first = lines.FirstNumber();
  const std::uint64_t end = first + static_cast<std::uint64_t>(lines.LineCount());
  // A changed prefix length or store, or an end that moved back, makes the recorded numbers
  // useless, so the scan starts over.
  if (FScannedPrefix != lines.PrefixLength() || FScannedStore != &lines.Store() ||
      FScannedEnd > end) {
    FMatching.clear();
    FScannedEnd = first;
    FScannedStore = &lines.Store();
    FScannedPrefix = lines.PrefixLength();
  }
  while (!FMatching.empty() && FMatching.front() < first) FMatching.pop_front();
  if (FPattern.isEmpty()) {
    FScannedEnd = end;
    return;
  }
  // Tests just the lines added since the last call: scanned to 140 with an end of 150, it tests
  // 140 to 149. Numbers go in ascending, as the binary searches in Find require.
  for (std::uint64_t number = std::max(FScannedEnd, first); number < end; ++number) {
    if (Holds(lines, static_cast<int>(number - first))) FMatching.push_back(number);
  }
  FScannedEnd = end;
}

// Needs an Update for the same lines beforehand, since a recorded number below FirstNumber would
// give a negative line.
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
    // The rest of the starting line has been tried, so the search moves to later lines. Wrapping
    // can come back to the same line, for a match before the starting column.
    const auto next = std::upper_bound(FMatching.begin(), FMatching.end(), number);
    const bool wrapped = next == FMatching.end();
    const auto line = static_cast<int>((wrapped ? FMatching.front() : *next) - first);
    return match(line, IndexIn(lines, line, 0), wrapped);
  }
  // The match must end at or before from: with length 3 and column 10 it starts at 7 at the
  // latest.
  if (from.Line < lines.LineCount() && from.Column >= length) {
    const int at = LastIndexIn(lines, from.Line, from.Column - length);
    if (at >= 0) return match(from.Line, at, false);
  }
  const auto here = std::lower_bound(FMatching.begin(), FMatching.end(), number);
  const bool wrapped = here == FMatching.begin();
  const auto line = static_cast<int>((wrapped ? FMatching.back() : *std::prev(here)) - first);
  return match(line, LastIndexIn(lines, line, -1), wrapped);
}

std::vector<int> TLogSearch::MatchesInLine(const TShownLines& lines, int line) const {
  std::vector<int> columns;
  if (FPattern.isEmpty() || line < 0 || line >= lines.LineCount()) return columns;
  const int length = static_cast<int>(FPattern.size());
  // Steps past each match, so matches don't overlap: without a prefix, "aa" in "aaaa" gives 0 and
  // 2.
  for (int at = IndexIn(lines, line, 0); at >= 0; at = IndexIn(lines, line, at + length)) {
    columns.push_back(at);
  }
  return columns;
}

}  // namespace vornapax::gui
