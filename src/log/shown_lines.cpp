#include "log/shown_lines.h"

#include <algorithm>

namespace vornapax::gui {

namespace {

constexpr char16_t LineEnd[] = u"\r\n";

}  // namespace

void TShownLines::LineInto(int index, QString& out) const {
  out.resize(0);
  if (FPrefix > 0) {
    AppendTimeColumn(FStore->Time(index), out);
    out += u' ';
  }
  if (FPeers) AppendPeerColumn(FStore->Connection(index), FStore->Peer(index), out);
  out += FStore->Line(index);
}

QString TShownLines::Line(int index) const {
  if (!Columns()) return FStore->Line(index);
  QString line;
  line.reserve(PrefixLength(index) + FStore->LineLength(index));
  LineInto(index, line);
  return line;
}

QString TShownLines::Prefix(int index) const {
  QString prefix;
  if (FPrefix > 0) {
    AppendTimeColumn(FStore->Time(index), prefix);
    prefix += u' ';
  }
  if (FPeers) AppendPeerColumn(FStore->Connection(index), FStore->Peer(index), prefix);
  return prefix;
}

QString TShownLines::Text() const {
  if (!Columns()) return FStore->Text();
  QString text;
  text.reserve(CharCount());
  for (int line = 0; line < LineCount(); ++line) {
    if (FPrefix > 0) {
      AppendTimeColumn(FStore->Time(line), text);
      text += u' ';
    }
    if (FPeers) AppendPeerColumn(FStore->Connection(line), FStore->Peer(line), text);
    text += FStore->Line(line);
    text += LineEnd;
  }
  return text;
}

QString TShownLines::TextBetween(TPosition from, TPosition to, QStringView lineEnd) const {
  if (!Columns()) return FStore->TextBetween(from, to, lineEnd);
  QString text;
  QString shown;
  for (int line = from.Line; line <= to.Line && line < LineCount(); ++line) {
    LineInto(line, shown);
    const qsizetype start =
        line == from.Line ? std::clamp<qsizetype>(from.Column, 0, shown.size()) : 0;
    const qsizetype end =
        line == to.Line ? std::clamp<qsizetype>(to.Column, start, shown.size()) : shown.size();
    text += QStringView(shown).sliced(start, end - start);
    if (line < to.Line) text += lineEnd;
  }
  return text;
}

QString TShownLines::TextBetweenOffsets(int from, int to) const {
  if (!Columns()) return FStore->TextBetweenOffsets(from, to);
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
    const int last = std::min(to - start, length + TLineStore::LineEndLength);
    TLineStore::AppendSpan(text, shown, at - start, last);
    at = start + last;
    ++line;
  }
  return text;
}

int TShownLines::OffsetOf(TPosition at) const {
  if (!Columns()) return FStore->OffsetOf(at);
  if (at.Line >= LineCount()) return CharCount();
  if (at.Line < 0) return 0;
  const int column = std::clamp(at.Column, 0, LineLength(at.Line));
  return FStore->OffsetOf({at.Line, 0}) + FPrefix * at.Line +
         (FPeers ? FStore->PeerCharsBefore(at.Line) : 0) + column;
}

TShownLines::TPosition TShownLines::PositionOf(int offset) const {
  if (!Columns()) return FStore->PositionOf(offset);
  if (offset <= 0) return {0, 0};
  if (offset >= CharCount()) return End();
  // The last line that starts at or before the offset: shown starts grow with the line.
  int low = 0;
  int high = LineCount() - 1;
  while (low < high) {
    const int middle = low + (high - low + 1) / 2;
    if (OffsetOf({middle, 0}) <= offset) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return {low, std::min(offset - OffsetOf({low, 0}), LineLength(low))};
}

}  // namespace vornapax::gui
