// The log's text as the view shows it: the store's lines, each with its time and its
// connection in front while those columns are on.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

#include "log/line_peer.h"
#include "log/line_store.h"
#include "log/line_time.h"

namespace vornapax::gui {

/// A store's lines as shown: with times, each line is its time of day ("HH:MM:SS.mmm"),
/// a blank and its text; with peers, its peers column ("#17 ", PeerColumnLength) comes
/// before the text; without either, the line itself. Places, offsets and the text count
/// the characters shown, line ends as two, as TLineStore's do. A light view of the
/// store: it holds a reference and must not outlive it. A store converts to its lines
/// without columns.
class TShownLines {
 public:
  using TPosition = TLineStore::TPosition;
  /// Characters in front of every line while times are shown: the column and a blank.
  static constexpr int TimesLength = TimeColumnLength + 1;

  TShownLines(const TLineStore& store, bool withTimes = false,  // NOLINT: a store is its lines
              bool withPeers = false)
      : FStore(&store), FPrefix(withTimes ? TimesLength : 0), FPeers(withPeers) {}

  const TLineStore& Store() const { return *FStore; }
  bool WithTimes() const { return FPrefix > 0; }
  bool WithPeers() const { return FPeers; }
  /// Characters of the times column shown in front of each line.
  int PrefixLength() const { return FPrefix; }
  /// Characters shown in front of a line's own text: its times and peers columns.
  int PrefixLength(int index) const { return FPrefix + (FPeers ? FStore->PeerLength(index) : 0); }

  int LineCount() const { return FStore->LineCount(); }
  QString Line(int index) const;
  /// Line(index) into out, which keeps its room between calls.
  void LineInto(int index, QString& out) const;
  /// The columns of a line in front of its text, empty without them.
  QString Prefix(int index) const;
  /// The shown line's length, 0 for the end of the text.
  int LineLength(int index) const {
    return index < LineCount() ? FStore->LineLength(index) + PrefixLength(index) : 0;
  }
  int CharCount() const {
    return FStore->CharCount() + FPrefix * LineCount() +
           (FPeers ? FStore->PeerCharsBefore(LineCount()) : 0);
  }
  int LongestLength() const {
    if (LineCount() == 0) return 0;
    return (FPeers ? FStore->LongestWithPeers() : FStore->LongestLength()) + FPrefix;
  }
  std::uint64_t FirstNumber() const { return FStore->FirstNumber(); }
  /// Shown characters that gave way and that were appended over the life of the store,
  /// counted as if the columns had always been shown as they are now.
  std::uint64_t DroppedChars() const {
    return FStore->DroppedChars() + static_cast<std::uint64_t>(FPrefix) * FStore->FirstNumber() +
           (FPeers ? FStore->DroppedPeerChars() : 0);
  }
  std::uint64_t AppendedChars() const {
    return FStore->AppendedChars() +
           static_cast<std::uint64_t>(FPrefix) *
               (FStore->FirstNumber() + static_cast<std::uint64_t>(LineCount())) +
           (FPeers ? FStore->AppendedPeerChars() : 0);
  }

  /// The whole text: every shown line followed by CR LF.
  QString Text() const;
  /// The text between two places, lines ended by lineEnd.
  QString TextBetween(TPosition from, TPosition to, QStringView lineEnd) const;
  /// Text()'s characters from from to to, without building the whole text.
  QString TextBetweenOffsets(int from, int to) const;

  TPosition End() const { return FStore->End(); }
  /// The offset of a place; a column past its line's end counts as the line's end.
  int OffsetOf(TPosition at) const;
  /// The place of an offset; an offset inside a line end is the end of that line, an
  /// offset out of the text the nearer end of it.
  TPosition PositionOf(int offset) const;

 private:
  // Whether any column is shown: without, the store answers for itself.
  bool Columns() const { return FPrefix > 0 || FPeers; }

  const TLineStore* FStore;
  int FPrefix;
  bool FPeers;
};

}  // namespace vornapax::gui
