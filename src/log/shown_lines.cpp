/*
 * Builds the shown text by putting the time and peer columns in front of the store's lines, and
 * converts between places and character offsets in that text. With no column and no filter, the
 * whole-text, range and offset calls go straight to the store. Otherwise text is put together from
 * AppendPrefix and OwnText, while offsets rest on StartOf and LineLength. The two sides must agree
 * to the character, so a change to a column's text needs the same change in its counted length.
 */
#include "log/shown_lines.h"

#include <algorithm>

namespace vornapax::log {

namespace {

constexpr char16_t LineEnd[] = u"\r\n";

}  // namespace

void TShownLines::LineInto(int index, QString& out) const {
  // Empties the string but keeps its allocation, which callers looping over lines rely on.
  out.resize(0);
  AppendPrefix(index, out);
  out += OwnText(index);
}

QString TShownLines::Line(int index) const {
  // A filter alone needs no building: OwnText already maps the index to the store's line.
  if (FPrefix == 0 && !FPeers) return OwnText(index);
  QString line;
  line.reserve(PrefixLength(index) + FStore->LineLength(index));
  LineInto(index, line);
  return line;
}

QString TShownLines::Prefix(int index) const {
  QString prefix;
  AppendPrefix(index, prefix);
  return prefix;
}

void TShownLines::AppendPrefix(int index, QString& out) const {
  // The index counts shown lines, while times and peers are looked up by the store's index.
  const int at = StoreIndex(index);
  if (FPrefix > 0) {
    AppendTimeColumn(FStore->Time(at), out);
    out += u' ';
  }
  if (FPeers) AppendPeerColumn(FStore->Connection(at), FStore->Peer(at), out);
}

QString TShownLines::Text() const {
  if (Plain()) return FStore->Text();
  QString text;
  text.reserve(CharCount());
  for (int line = 0; line < LineCount(); ++line) {
    AppendPrefix(line, text);
    text += OwnText(line);
    text += LineEnd;
  }
  return text;
}

QString TShownLines::TextBetween(TPosition from, TPosition to, QStringView lineEnd) const {
  if (Plain()) return FStore->TextBetween(from, to, lineEnd);
  QString text;
  QString shown;
  // A range may end at End(), one past the last line: the last line then gets its lineEnd and the
  // loop stops.
  for (int line = from.Line; line <= to.Line && line < LineCount(); ++line) {
    LineInto(line, shown);
    const qsizetype start =
        line == from.Line ? std::clamp<qsizetype>(from.Column, 0, shown.size()) : 0;
    // The lower bound is start, so a range reversed within a line gives no text instead of a
    // negative length.
    const qsizetype end =
        line == to.Line ? std::clamp<qsizetype>(to.Column, start, shown.size()) : shown.size();
    text += QStringView(shown).sliced(start, end - start);
    if (line < to.Line) text += lineEnd;
  }
  return text;
}

QString TShownLines::TextBetweenOffsets(int from, int to) const {
  if (Plain()) return FStore->TextBetweenOffsets(from, to);
  from = std::clamp(from, 0, CharCount());
  to = std::clamp(to, from, CharCount());
  QString text;
  text.reserve(to - from);
  QString shown;
  int line = PositionOf(from).Line;
  int at = from;
  while (at < to) {
    // The line with its line end, from the offset of its first character.
    const int start = OffsetOf({line, 0});
    LineInto(line, shown);
    const int length = static_cast<int>(shown.size());
    // Counted from the line's start. For 108 to 130 and a line of 10 characters starting at 100,
    // last is min(30, 12) = 12: two characters and the line end are copied, and the next line
    // starts at 112.
    const int last = std::min(to - start, length + TLineStore::LineEndLength);
    TLineStore::AppendSpan(text, shown, at - start, last);
    at = start + last;
    ++line;
  }
  return text;
}

int TShownLines::StartOf(int index) const {
  if (FOnly) {
    return FOnly->CharsBefore(index) + FPrefix * index +
           (FPeers ? FOnly->PeerCharsBefore(index) : 0);
  }
  return FStore->OffsetOf({index, 0}) + FPrefix * index +
         (FPeers ? FStore->PeerCharsBefore(index) : 0);
}

int TShownLines::OffsetOf(TPosition at) const {
  if (Plain()) return FStore->OffsetOf(at);
  if (at.Line >= LineCount()) return CharCount();
  if (at.Line < 0) return 0;
  // The clamp keeps a column from reaching into the line end or the next line.
  return StartOf(at.Line) + std::clamp(at.Column, 0, LineLength(at.Line));
}

TShownLines::TPosition TShownLines::PositionOf(int offset) const {
  if (Plain()) return FStore->PositionOf(offset);
  if (offset <= 0) return {0, 0};
  if (offset >= CharCount()) return End();
  // The last line that starts at or before the offset: shown starts grow with the line.
  int low = 0;
  int high = LineCount() - 1;
  while (low < high) {
    // Rounds up, because low = middle must make progress: with low 4 and high 5, rounding down
    // would give 4 forever.
    const int middle = low + (high - low + 1) / 2;
    if (StartOf(middle) <= offset) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  // Offsets inside the line end fall back to the text's end: 11 into a line of 10 characters gives
  // column 10.
  return {low, std::min(offset - StartOf(low), LineLength(low))};
}

}  // namespace vornapax::log
