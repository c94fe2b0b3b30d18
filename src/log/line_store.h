// The log's text: a rolling store of lines, without any widget.
#pragma once

#include <QString>
#include <QStringView>
#include <compare>
#include <cstdint>
#include <deque>

#include "log/running_longest.h"

namespace vornapax::log {

/// Lines of plain text, each followed by a line end of two characters (CR LF), and the
/// time each line was added. The store holds at most Capacity characters, line ends
/// included; when an append would not fit, the oldest whole lines give way, so an append
/// never fails. Offsets count characters of Text(), line ends as two.
class TLineStore {
 public:
  static constexpr int Capacity = 65536;
  static constexpr int LineEndLength = 2;

  /// A place in the text: a line and a column of it. Line == LineCount() (column 0) is
  /// the end of the text, after the last line end.
  struct TPosition {
    int Line = 0;
    int Column = 0;
    friend auto operator<=>(const TPosition&, const TPosition&) = default;
  };

  /// Appends one line, added at time (milliseconds since the epoch) or now; the text must
  /// hold no line break. A text longer than the largest line the store holds keeps its
  /// beginning, without half a surrogate pair.
  void Append(const QString& line);
  void Append(const QString& line, std::int64_t time);
  /// Appends a line of a connection (0: of the window), with the peer's address on its
  /// connect line.
  void Append(const QString& line, std::int64_t time, std::uint64_t connection,
              const QString& peer);
  /// Every line gives way at once, as the oldest do when the store is full: the numbers
  /// and the character counts over the store's life go on from where they stood.
  void Clear();

  int LineCount() const { return static_cast<int>(FLines.size()); }
  const QString& Line(int index) const { return FLines[static_cast<std::size_t>(index)].Text; }
  /// When the line was added, in milliseconds since the epoch.
  std::int64_t Time(int index) const { return FLines[static_cast<std::size_t>(index)].Time; }
  /// The connection a line belongs to (0: the window's own), and on a connect line the
  /// peer's address and port.
  std::uint64_t Connection(int index) const {
    return FLines[static_cast<std::size_t>(index)].Connection;
  }
  const QString& Peer(int index) const { return FLines[static_cast<std::size_t>(index)].Peer; }
  /// The length of a line's peers column (PeerColumnLength), 0 for the end of the text.
  int PeerLength(int index) const {
    return index < LineCount() ? FLines[static_cast<std::size_t>(index)].PeerLength : 0;
  }
  /// The peers columns' characters before a line, counted from the first line held; at
  /// LineCount() all of them.
  int PeerCharsBefore(int index) const {
    return static_cast<int>(
        (index < LineCount() ? FLines[static_cast<std::size_t>(index)].PeerStart : FPeerAppended) -
        FPeerDropped);
  }
  /// The peers columns' characters that gave way and that were appended over the life of
  /// the store.
  std::uint64_t DroppedPeerChars() const { return FPeerDropped; }
  std::uint64_t AppendedPeerChars() const { return FPeerAppended; }
  /// Length of the longest line held with its peers column.
  int LongestWithPeers() const { return FLongestWithPeers.Longest(); }
  /// The line's length, 0 for the end of the text.
  int LineLength(int index) const;
  /// Characters held, each line end counting two.
  int CharCount() const { return static_cast<int>(FAppended - FDropped); }
  /// Length of the longest line held.
  int LongestLength() const { return FLongest.Longest(); }
  /// Number of Line(0) counted over the life of the store: it grows by one with each
  /// line that gives way, so a number names a line for as long as it is held.
  std::uint64_t FirstNumber() const { return FFirstNumber; }
  /// Characters that gave way and characters appended over the life of the store, line
  /// ends included: the text held is what lies between the two.
  std::uint64_t DroppedChars() const { return FDropped; }
  std::uint64_t AppendedChars() const { return FAppended; }

  /// The whole text: every line followed by CR LF.
  QString Text() const;
  /// The text between two places, lines ended by lineEnd.
  QString TextBetween(TPosition from, TPosition to, QStringView lineEnd) const;
  /// Text()'s characters from from to to, without building the whole text.
  QString TextBetweenOffsets(int from, int to) const;
  /// Appends the characters first up to last of line followed by its CR LF, counted as
  /// the text's offsets count them: the line's own characters, then its line end.
  static void AppendSpan(QString& text, QStringView line, int first, int last);

  TPosition End() const { return {LineCount(), 0}; }
  /// The offset of a place; a column past its line's end counts as the line's end.
  int OffsetOf(TPosition at) const;
  /// The place of an offset; an offset inside a line end is the end of that line, an
  /// offset out of the text the nearer end of it.
  TPosition PositionOf(int offset) const;

 private:
  struct THeldLine {
    QString Text;
    std::uint64_t Start = 0;  // AppendedChars() when it was appended
    std::int64_t Time = 0;
    std::uint64_t Connection = 0;
    QString Peer;
    std::uint64_t PeerStart = 0;  // AppendedPeerChars() when it was appended
    int PeerLength = 0;
  };
  void DropOldest();

  std::deque<THeldLine> FLines;
  std::uint64_t FFirstNumber = 0;
  std::uint64_t FDropped = 0;
  std::uint64_t FAppended = 0;
  TRunningLongest FLongest;
  TRunningLongest FLongestWithPeers;  // each line with its peers column
  std::uint64_t FPeerDropped = 0;
  std::uint64_t FPeerAppended = 0;
};

}  // namespace vornapax::log
