/*
 * Follow drops lines the store gave up, then tests only numbers not yet scanned. Each line taken
 * records the running totals before it, so a position is a subtraction instead of a sum over
 * lines.
 */
#include "log/line_filter.h"

#include <algorithm>

namespace vornapax::log {

void TLineFilter::Clear() {
  FFirstOrdinal += FLines.size();
  FLines.clear();
  FLongest.Clear();
  FLongestWithPeers.Clear();
  // The totals run on; making both equal leaves nothing held.
  FDropped = FAppended;
  FPeerDropped = FPeerAppended;
  FScannedEnd = 0;
}

void TLineFilter::Follow(const TLineStore& store, const TBelongs& belongs) {
  const std::uint64_t first = store.FirstNumber();
  while (!FLines.empty() && FLines.front().Number < first) DropOldest();
  const std::uint64_t end = first + static_cast<std::uint64_t>(store.LineCount());
  // Starting at first skips lines that came and went between two calls.
  for (std::uint64_t number = std::max(FScannedEnd, first); number < end; ++number) {
    const auto index = static_cast<int>(number - first);
    if (!belongs(index)) continue;
    const int length = store.LineLength(index);
    const int peerLength = store.PeerLength(index);
    FLines.push_back({number, FAppended, FPeerAppended});
    FAppended += static_cast<std::uint64_t>(length + TLineStore::LineEndLength);
    FPeerAppended += static_cast<std::uint64_t>(peerLength);
    const std::uint64_t ordinal = FFirstOrdinal + (FLines.size() - 1);
    FLongest.Add(ordinal, length);
    FLongestWithPeers.Add(ordinal, length + peerLength);
  }
  FScannedEnd = end;
}

void TLineFilter::DropOldest() {
  FLines.pop_front();
  // The new front's Start counts everything before it, hence all that was dropped.
  FDropped = FLines.empty() ? FAppended : FLines.front().Start;
  FPeerDropped = FLines.empty() ? FPeerAppended : FLines.front().PeerStart;
  // The ordinal must still be the dropped line's, so it grows last.
  FLongest.Drop(FFirstOrdinal);
  FLongestWithPeers.Drop(FFirstOrdinal);
  ++FFirstOrdinal;
}

int TLineFilter::IndexFrom(std::uint64_t number) const {
  const auto at =
      std::lower_bound(FLines.begin(), FLines.end(), number,
                       [](const TLine& line, std::uint64_t value) { return line.Number < value; });
  return static_cast<int>(at - FLines.begin());
}

// Lines of 10 and 5 characters start at 0 and 12, with 19 in total. Once the first is dropped,
// index 0 gives 12 - 12 = 0 and index 1 gives 19 - 12 = 7.
int TLineFilter::CharsBefore(int index) const {
  return static_cast<int>(
      (index < LineCount() ? FLines[static_cast<std::size_t>(index)].Start : FAppended) - FDropped);
}

int TLineFilter::PeerCharsBefore(int index) const {
  return static_cast<int>(
      (index < LineCount() ? FLines[static_cast<std::size_t>(index)].PeerStart : FPeerAppended) -
      FPeerDropped);
}

}  // namespace vornapax::log
