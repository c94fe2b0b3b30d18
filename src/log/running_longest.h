// The longest of a run of lines that are added at one end and dropped at the other.
#pragma once

#include <cstdint>
#include <deque>

namespace vornapax::log {

/// Lines are added with increasing numbers and dropped oldest first. It keeps the
/// lengths that no later line reaches, so front() is the longest line held: O(1)
/// amortised per line added and dropped.
class TRunningLongest {
 public:
  void Add(std::uint64_t number, int length) {
    while (!FMarks.empty() && FMarks.back().Length <= length) FMarks.pop_back();
    FMarks.push_back({number, length});
  }
  /// The line numbered so is dropped (the oldest held).
  void Drop(std::uint64_t number) {
    if (!FMarks.empty() && FMarks.front().Number == number) FMarks.pop_front();
  }
  void Clear() { FMarks.clear(); }
  /// The length of the longest line held, 0 with none.
  int Longest() const { return FMarks.empty() ? 0 : FMarks.front().Length; }

 private:
  struct TMark {
    std::uint64_t Number = 0;
    int Length = 0;
  };
  std::deque<TMark> FMarks;
};

}  // namespace vornapax::log
