// Finding text in the log: the lines that hold it and the next match from a place.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "log/shown_lines.h"

namespace vornapax::log {

/// A text looked for in the lines as shown (the times and peers columns included while
/// they are shown), with or without regard to letter case. It keeps the numbers of the lines that
/// hold it: Update looks only at the lines appended since the last one and forgets the
/// lines that gave way, so the count follows a rolling log at the cost of the new text.
class TLogSearch {
 public:
  using TPosition = TLineStore::TPosition;
  struct TMatch {
    TPosition From;
    TPosition To;
    bool Wrapped = false;  // found only past the end (forward) or the start (backward)
  };

  /// What to look for; an empty text finds nothing. Forgets the lines found so far.
  void SetPattern(const QString& pattern, Qt::CaseSensitivity sensitivity);
  const QString& Pattern() const { return FPattern; }
  Qt::CaseSensitivity Sensitivity() const { return FSensitivity; }

  /// Brings the matching lines up to date with lines: all of them when the pattern, the
  /// times column or the store changed since, else those appended since.
  void Update(const TShownLines& lines);
  /// Lines that hold the text, as of the last Update.
  int MatchingLines() const { return static_cast<int>(FMatching.size()); }

  /// After Update: forward, the first match that starts at or after from; backward, the
  /// last one that ends at or before from. Past the end (the start) it goes on from the
  /// other end, and says so; nothing when no line holds the text.
  std::optional<TMatch> Find(const TShownLines& lines, TPosition from, bool forward) const;
  /// The columns where matches start in a line, one after the other without overlap.
  std::vector<int> MatchesInLine(const TShownLines& lines, int line) const;
  /// Whether a shown line holds the text (an empty text: no).
  bool Holds(const TShownLines& lines, int line) const;

 private:
  // The first match in the shown line that starts at or after column, or -1; the last
  // that starts at or before column (-1: from the end), or -1.
  int IndexIn(const TShownLines& lines, int line, int column) const;
  int LastIndexIn(const TShownLines& lines, int line, int column) const;
  // Whether a match starts at column start of the times column (with its blank), which
  // holds times.
  bool MatchesAtTimes(const TShownLines& lines, int line, const char16_t* times, int start) const;

  QString FPattern;
  Qt::CaseSensitivity FSensitivity = Qt::CaseInsensitive;
  // The columns of the times column (and its blank) where a match can start, by the
  // shape of a time ("12:3" only at 0 and 3): there, and only there, are its digits
  // compared, without building the shown line.
  std::vector<int> FTimesStarts;
  std::deque<std::uint64_t> FMatching;  // numbers of the lines that hold it, ascending
  std::uint64_t FScannedEnd = 0;        // number after the last line looked at
  const TLineStore* FScannedStore = nullptr;
  const TLineFilter* FScannedOnly = nullptr;
  int FScannedPrefix = -1;  // -1: nothing looked at yet
  bool FScannedPeers = false;
};

}  // namespace vornapax::log
