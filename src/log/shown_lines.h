// The log's text as the view shows it: the store's lines, or those a filter holds, each
// with its time and its connection in front while those columns are on.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

#include "log/line_filter.h"
#include "log/line_peer.h"
#include "log/line_store.h"
#include "log/line_time.h"

namespace vornapax::log {

/// A store's lines as shown: with times, each line is its time of day ("HH:MM:SS.mmm"),
/// a blank and its text; with peers, its peers column ("#17 ", PeerColumnLength) comes
/// before the text; without either, the line itself. Places, offsets and the text count
/// the characters shown, line ends as two, as TLineStore's do. Narrowed by a filter, only
/// the filter's lines are shown, one after the other, and numbered by the filter's
/// ordinals. A light view of the store (and the filter): it holds a reference and must
/// not outlive it. A store converts to its lines without columns.
class TShownLines {
 public:
  using TPosition = TLineStore::TPosition;
  /// Characters in front of every line while times are shown: the column and a blank.
  static constexpr int TimesLength = TimeColumnLength + 1;

  TShownLines(const TLineStore& store, bool withTimes = false,  // NOLINT: a store is its lines
              bool withPeers = false, const TLineFilter* only = nullptr)
      : FStore(&store), FPrefix(withTimes ? TimesLength : 0), FPeers(withPeers), FOnly(only) {}

  const TLineStore& Store() const { return *FStore; }
  bool WithTimes() const { return FPrefix > 0; }
  bool WithPeers() const { return FPeers; }
  /// The filter whose lines alone are shown, or none.
  const TLineFilter* Only() const { return FOnly; }
  /// The store's index of a shown line (of the end of the text: the store's end).
  int StoreIndex(int index) const {
    if (!FOnly) return index;
    return index < FOnly->LineCount()
               ? static_cast<int>(FOnly->Number(index) - FStore->FirstNumber())
               : FStore->LineCount();
  }
  /// A shown line's own text, without its columns, and its time.
  const QString& OwnText(int index) const { return FStore->Line(StoreIndex(index)); }
  std::int64_t Time(int index) const { return FStore->Time(StoreIndex(index)); }
  /// Characters of the times column shown in front of each line.
  int PrefixLength() const { return FPrefix; }
  /// Characters shown in front of a line's own text: its times and peers columns.
  int PrefixLength(int index) const {
    return FPrefix + (FPeers ? FStore->PeerLength(StoreIndex(index)) : 0);
  }

  int LineCount() const { return FOnly ? FOnly->LineCount() : FStore->LineCount(); }
  QString Line(int index) const;
  /// Line(index) into out, which keeps its room between calls.
  void LineInto(int index, QString& out) const;
  /// The columns of a line in front of its text, empty without them.
  QString Prefix(int index) const;
  /// The shown line's length, 0 for the end of the text.
  int LineLength(int index) const {
    return index < LineCount() ? FStore->LineLength(StoreIndex(index)) + PrefixLength(index) : 0;
  }
  int CharCount() const {
    if (FOnly) {
      return FOnly->CharsBefore(LineCount()) + FPrefix * LineCount() +
             (FPeers ? FOnly->PeerCharsBefore(LineCount()) : 0);
    }
    return FStore->CharCount() + FPrefix * LineCount() +
           (FPeers ? FStore->PeerCharsBefore(LineCount()) : 0);
  }
  int LongestLength() const {
    if (LineCount() == 0) return 0;
    if (FOnly) return (FPeers ? FOnly->LongestWithPeers() : FOnly->LongestLength()) + FPrefix;
    return (FPeers ? FStore->LongestWithPeers() : FStore->LongestLength()) + FPrefix;
  }
  /// Number of Line(0) over the life of the store, or of the filter when narrowed.
  std::uint64_t FirstNumber() const {
    return FOnly ? FOnly->FirstOrdinal() : FStore->FirstNumber();
  }
  /// The store's number of a shown line.
  std::uint64_t StoreNumber(int index) const {
    return FOnly ? FOnly->Number(index) : FStore->FirstNumber() + static_cast<std::uint64_t>(index);
  }
  /// The shown line that has a store number, or -1 once it has given way or is not shown.
  int IndexOfNumber(std::uint64_t number) const {
    if (FOnly) {
      const int index = FOnly->IndexFrom(number);
      return index < FOnly->LineCount() && FOnly->Number(index) == number ? index : -1;
    }
    if (number < FStore->FirstNumber()) return -1;
    const std::uint64_t index = number - FStore->FirstNumber();
    return index < static_cast<std::uint64_t>(FStore->LineCount()) ? static_cast<int>(index) : -1;
  }
  /// Shown characters that gave way and that were appended over the life of the store
  /// (of the filter when narrowed), counted as if the columns had always been shown as
  /// they are now.
  std::uint64_t DroppedChars() const {
    if (FOnly) {
      return FOnly->DroppedChars() + static_cast<std::uint64_t>(FPrefix) * FOnly->FirstOrdinal() +
             (FPeers ? FOnly->DroppedPeerChars() : 0);
    }
    return FStore->DroppedChars() + static_cast<std::uint64_t>(FPrefix) * FStore->FirstNumber() +
           (FPeers ? FStore->DroppedPeerChars() : 0);
  }
  std::uint64_t AppendedChars() const {
    const std::uint64_t lines = FirstNumber() + static_cast<std::uint64_t>(LineCount());
    if (FOnly) {
      return FOnly->AppendedChars() + static_cast<std::uint64_t>(FPrefix) * lines +
             (FPeers ? FOnly->AppendedPeerChars() : 0);
    }
    return FStore->AppendedChars() + static_cast<std::uint64_t>(FPrefix) * lines +
           (FPeers ? FStore->AppendedPeerChars() : 0);
  }

  /// The whole text: every shown line followed by CR LF.
  QString Text() const;
  /// The text between two places, lines ended by lineEnd.
  QString TextBetween(TPosition from, TPosition to, QStringView lineEnd) const;
  /// Text()'s characters from from to to, without building the whole text.
  QString TextBetweenOffsets(int from, int to) const;

  TPosition End() const { return {LineCount(), 0}; }
  /// The offset of a place; a column past its line's end counts as the line's end.
  int OffsetOf(TPosition at) const;
  /// The place of an offset; an offset inside a line end is the end of that line, an
  /// offset out of the text the nearer end of it.
  TPosition PositionOf(int offset) const;

 private:
  // Whether the store's own text is shown as it is: then the store answers for itself.
  bool Plain() const { return FPrefix == 0 && !FPeers && !FOnly; }
  // The offset of a shown line's start.
  int StartOf(int index) const;
  void AppendPrefix(int index, QString& out) const;

  const TLineStore* FStore;
  int FPrefix;
  bool FPeers;
  const TLineFilter* FOnly;
};

}  // namespace vornapax::log
