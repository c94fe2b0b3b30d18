/*
 * Keeps lines in a deque beside running totals of the characters appended and dropped. A line
 * remembers the total at which it began, so its offset in the present text is that start less
 * FDropped, and dropping lines at the front leaves the others untouched. Append makes room through
 * DropOldest before it adds a line. OffsetOf and PositionOf turn places into offsets and back, and
 * the text functions cut pieces out by either measure.
 */
#include "log/line_store.h"

#include <algorithm>
#include <utility>

#include "log/line_peer.h"
#include "log/line_time.h"

namespace vornapax::log {

namespace {

constexpr char16_t LineEnd[] = u"\r\n";

}  // namespace

void TLineStore::Append(const QString& line) { Append(line, NowMsecs()); }

void TLineStore::Append(const QString& line, std::int64_t time) { Append(line, time, 0, {}); }

void TLineStore::Append(const QString& line, std::int64_t time, std::uint64_t connection,
                        const QString& peer) {
  QString kept = line;
  if (kept.size() > Capacity - LineEndLength) {
    qsizetype length = Capacity - LineEndLength;
    if (kept[length - 1].isHighSurrogate()) --length;  // do not keep half a character
    kept.truncate(length);
  }
  // Taken before kept is moved away. With its line end the line now fits Capacity, so the loop
  // below ends at the latest when the store is empty.
  const int length = static_cast<int>(kept.size());
  while (!FLines.empty() && CharCount() + length + LineEndLength > Capacity) DropOldest();

  const int peerLength = PeerColumnLength(connection, peer);
  // The totals go in before they grow, so they mark where this line begins.
  FLines.push_back({std::move(kept), FAppended, time, connection, peer, FPeerAppended, peerLength});
  FAppended += static_cast<std::uint64_t>(length + LineEndLength);
  FPeerAppended += static_cast<std::uint64_t>(peerLength);
  const std::uint64_t number = FFirstNumber + (FLines.size() - 1);
  FLongest.Add(number, length);
  FLongestWithPeers.Add(number, length + peerLength);
}

void TLineStore::Clear() {
  while (!FLines.empty()) DropOldest();
}

void TLineStore::DropOldest() {
  FLines.pop_front();
  // What was dropped ends where the new first line starts; with no line left it equals the total
  // appended, which makes CharCount() 0.
  FDropped = FLines.empty() ? FAppended : FLines.front().Start;
  FPeerDropped = FLines.empty() ? FPeerAppended : FLines.front().PeerStart;
  // FFirstNumber must still be the number of the line just removed here, so it grows last.
  FLongest.Drop(FFirstNumber);
  FLongestWithPeers.Drop(FFirstNumber);
  ++FFirstNumber;
}

int TLineStore::LineLength(int index) const {
  return index < LineCount() ? static_cast<int>(Line(index).size()) : 0;
}

QString TLineStore::Text() const {
  QString text;
  text.reserve(CharCount());
  for (const THeldLine& line : FLines) {
    text += line.Text;
    text += LineEnd;
  }
  return text;
}

QString TLineStore::TextBetween(TPosition from, TPosition to, QStringView lineEnd) const {
  QString text;
  for (int line = from.Line; line <= to.Line && line < LineCount(); ++line) {
    const QString& whole = Line(line);
    const qsizetype start = line == from.Line ? from.Column : 0;
    const qsizetype end = line == to.Line ? to.Column : whole.size();
    text += QStringView(whole).sliced(start, end - start);
    // When to is End(), its line is LineCount(), so the last line held gets its line end too.
    if (line < to.Line) text += lineEnd;
  }
  return text;
}

QString TLineStore::TextBetweenOffsets(int from, int to) const {
  // to is bounded by the clamped from, so a reversed range gives an empty text.
  from = std::clamp(from, 0, CharCount());
  to = std::clamp(to, from, CharCount());
  QString text;
  text.reserve(to - from);
  int line = PositionOf(from).Line;
  int at = from;
  while (at < to) {
    // The line with its line end, from the offset of its first character.
    const int start = OffsetOf({line, 0});
    const QString& whole = Line(line);
    const int length = static_cast<int>(whole.size());
    const int last = std::min(to - start, length + LineEndLength);
    AppendSpan(text, whole, at - start, last);
    at = start + last;
    ++line;
  }
  return text;
}

void TLineStore::AppendSpan(QString& text, QStringView line, int first, int last) {
  const int length = static_cast<int>(line.size());
  if (first < length) text += line.sliced(first, std::min(last, length) - first);
  if (last > length) {
    // Positions from length on index the line end: with length 2, first 3 and last 4, this adds
    // the line feed alone.
    text += QStringView(LineEnd).sliced(std::max(first, length) - length,
                                        last - std::max(first, length));
  }
}

int TLineStore::OffsetOf(TPosition at) const {
  if (at.Line >= LineCount()) return CharCount();
  if (at.Line < 0) return 0;
  const THeldLine& line = FLines[static_cast<std::size_t>(at.Line)];
  const int column = std::clamp(at.Column, 0, static_cast<int>(line.Text.size()));
  return static_cast<int>(line.Start - FDropped) + column;
}

TLineStore::TPosition TLineStore::PositionOf(int offset) const {
  if (offset <= 0) return {0, 0};
  if (offset >= CharCount()) return End();
  const std::uint64_t wanted = FDropped + static_cast<std::uint64_t>(offset);
  // The last line that starts at or before the offset.
  const auto after = std::upper_bound(
      FLines.begin(), FLines.end(), wanted,
      [](std::uint64_t value, const THeldLine& line) { return value < line.Start; });
  // The offset is above 0 and below CharCount() here, so a first line exists and starts at or
  // before it, and the index cannot be -1. With lines starting at 0 and 4, offset 3 finds the
  // second and steps back to the first.
  const auto index = static_cast<int>(after - FLines.begin()) - 1;
  const THeldLine& line = FLines[static_cast<std::size_t>(index)];
  const int column = static_cast<int>(wanted - line.Start);
  return {index, std::min(column, static_cast<int>(line.Text.size()))};
}

}  // namespace vornapax::log
