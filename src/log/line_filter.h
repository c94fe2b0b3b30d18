// The lines of a store that a narrowed log shows, kept up as lines come and go.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "log/line_store.h"
#include "log/running_longest.h"

namespace vornapax::log {

/// The numbers of a store's lines that belong (ascending), with the characters of the
/// lines before each, so that the text of those lines alone converts offsets and places
/// as fast as the store's. Follow brings it up to date at the cost of the lines appended
/// and given way since, never of the whole store. The filter's own lines are counted over
/// its life, as the store counts its lines: FirstOrdinal() grows by one with each line
/// that gives way, and goes on growing from one Clear to the next, so that an ordinal
/// names one line for as long as the filter holds it.
class TLineFilter {
 public:
  /// Whether the store's line at an index belongs.
  using TBelongs = std::function<bool(int index)>;

  /// Forgets every line: Follow looks at the whole store next time.
  void Clear();
  /// Forgets the lines that gave way and takes those appended since that belong.
  void Follow(const TLineStore& store, const TBelongs& belongs);

  int LineCount() const { return static_cast<int>(FLines.size()); }
  /// The store's number of the filter's line at an index.
  std::uint64_t Number(int index) const { return FLines[static_cast<std::size_t>(index)].Number; }
  /// The index of the first line whose number is at least number (LineCount(): none).
  int IndexFrom(std::uint64_t number) const;
  /// The lines' characters (line ends as two) and peers columns' before a line, counted
  /// from the first line held; at LineCount() all of them.
  int CharsBefore(int index) const;
  int PeerCharsBefore(int index) const;
  /// Of the lines held, the longest, without and with its peers column.
  int LongestLength() const { return FLongest.Longest(); }
  int LongestWithPeers() const { return FLongestWithPeers.Longest(); }
  /// The ordinal of the first line held, and the characters and peers columns' characters
  /// that gave way and that were taken over the filter's life.
  std::uint64_t FirstOrdinal() const { return FFirstOrdinal; }
  std::uint64_t DroppedChars() const { return FDropped; }
  std::uint64_t AppendedChars() const { return FAppended; }
  std::uint64_t DroppedPeerChars() const { return FPeerDropped; }
  std::uint64_t AppendedPeerChars() const { return FPeerAppended; }

 private:
  struct TLine {
    std::uint64_t Number = 0;     // the store's
    std::uint64_t Start = 0;      // AppendedChars() when it was taken
    std::uint64_t PeerStart = 0;  // AppendedPeerChars() when it was taken
  };
  void DropOldest();

  std::deque<TLine> FLines;
  std::uint64_t FFirstOrdinal = 0;
  std::uint64_t FScannedEnd = 0;  // the store's number after the last line looked at
  std::uint64_t FDropped = 0;
  std::uint64_t FAppended = 0;
  std::uint64_t FPeerDropped = 0;
  std::uint64_t FPeerAppended = 0;
  TRunningLongest FLongest;  // by ordinal
  TRunningLongest FLongestWithPeers;
};

}  // namespace vornapax::log
