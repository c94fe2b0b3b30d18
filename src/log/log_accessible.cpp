/*
 * Answers Qt's accessibility calls from the view's shown text, caret and selection, and keeps no
 * copy of them. Offsets that come in are turned into places for the view, and places from the view
 * into offsets. Qt reaches the class through a factory, which InstallLogAccessible registers. Line
 * queries meet in LineAround, while other text boundaries go to Qt's default code. ChangeSince
 * stands apart: it compares character totals to tell what a reader has not heard yet.
 */
#include "log/log_accessible.h"

#include <QWidget>
#include <algorithm>

#include "log/line_store.h"
#include "log/log_view.h"

namespace vornapax::log {

namespace {

bool IsLineBoundary(QAccessible::TextBoundaryType type) {
  // A log line holds no break, so a line and a paragraph span the same text.
  return type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary;
}

QAccessibleInterface* LogAccessibleFactory(const QString& key, QObject* object) {
  if (key == QLatin1StringView(TLogView::staticMetaObject.className())) {
    if (auto* view = qobject_cast<TLogView*>(object)) return new TLogAccessible(view);
  }
  // Qt asks installed factories about other classes too; null lets it go on looking.
  return nullptr;
}

}  // namespace

TTextChange ChangeSince(const TShownLines& store, std::uint64_t toldDropped,
                        std::uint64_t toldAppended) {
  const std::uint64_t dropped = store.DroppedChars();
  // Lines appended after the reader was told and dropped since were never told at all.
  const std::uint64_t removedEnd = std::min(dropped, toldAppended);
  const std::uint64_t newFrom = std::max(dropped, toldAppended);
  // Told 0 to 100, with 30 now dropped and 150 appended: 30 were removed, and the new text begins
  // at 100 - 30 = 70. With 120 dropped instead, all 100 told are gone and the new text begins at
  // 0. The lower bound of 0 matters because the totals are unsigned.
  return {removedEnd > toldDropped ? static_cast<int>(removedEnd - toldDropped) : 0,
          static_cast<int>(std::min(newFrom, store.AppendedChars()) - dropped)};
}

void InstallLogAccessible() {
  static const bool installed = [] {
    QAccessible::installFactory(&LogAccessibleFactory);
    return true;
  }();
  (void)installed;
}

TLogAccessible::TLogAccessible(TLogView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

TLogView* TLogAccessible::View() const { return static_cast<TLogView*>(widget()); }

void* TLogAccessible::interface_cast(QAccessible::InterfaceType type) {
  // The cast is needed: the text interface is a second base with its own address, and the caller
  // turns the void pointer straight back into that type.
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TLogAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  // The role given to the constructor is EditableText, so this flag is what tells a reader that
  // the log takes no typing.
  state.readOnly = true;
  state.multiLine = true;
  state.selectableText = true;
  return state;
}

QString TLogAccessible::text(QAccessible::Text kind) const {
  if (kind == QAccessible::Value) return View()->Shown().Text();
  return QAccessibleWidget::text(kind);
}

void TLogAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = 0;
  // An unknown index or an empty selection leaves both offsets at 0.
  if (selectionIndex != 0 || selectionCount() == 0) return;
  // std::minmax hands back references: to copies, not to the temporaries.
  const TLineStore::TPosition anchor = View()->Anchor();
  const TLineStore::TPosition caret = View()->Caret();
  // The caret lies before the anchor when the selection was made backwards; sorting them keeps the
  // start at or before the end.
  const auto [from, to] = std::minmax(anchor, caret);
  *startOffset = View()->Shown().OffsetOf(from);
  *endOffset = View()->Shown().OffsetOf(to);
}

int TLogAccessible::selectionCount() const { return View()->Anchor() == View()->Caret() ? 0 : 1; }

void TLogAccessible::addSelection(int startOffset, int endOffset) {
  // One selection at most: a new one takes the place of the present one.
  setSelection(0, startOffset, endOffset);
}

void TLogAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex != 0) return;
  // The selection collapses onto the caret, so the caret stays where it is.
  View()->Select(View()->Caret(), View()->Caret());
}

void TLogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  const TShownLines store = View()->Shown();
  View()->Select(store.PositionOf(startOffset), store.PositionOf(endOffset));
}

int TLogAccessible::cursorPosition() const { return View()->CaretPosition(); }

void TLogAccessible::setCursorPosition(int position) {
  const TLineStore::TPosition at = View()->Shown().PositionOf(position);
  View()->Select(at, at);
}

QString TLogAccessible::text(int startOffset, int endOffset) const {
  return View()->Shown().TextBetweenOffsets(startOffset, endOffset);
}

QString TLogAccessible::LineAround(int step, int offset, int* startOffset, int* endOffset) const {
  const TShownLines store = View()->Shown();
  const int count = store.CharCount();
  *startOffset = *endOffset = -1;
  if (offset == -1) offset = count;  // the end of the text
  // A failed query returns an empty text and leaves both offsets at -1, as does a step past either
  // end.
  if (count == 0 || offset < 0 || offset > count) return {};
  // The end of the text begins an empty line after the last line end, and none follows.
  const int here = store.PositionOf(offset).Line;
  if (here == store.LineCount() && step > 0) return {};
  const int line = std::min(here + step, store.LineCount());
  if (line < 0) return {};
  *startOffset = store.OffsetOf({line, 0});
  *endOffset = line < store.LineCount()
                   ? *startOffset + store.LineLength(line) + TLineStore::LineEndLength
                   : count;
  return store.TextBetweenOffsets(*startOffset, *endOffset);
}

QString TLogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
  if (IsLineBoundary(boundaryType)) return LineAround(-1, offset, startOffset, endOffset);
  // Qt's default fetches the whole text through text() and characterCount() for each query, which
  // is why lines, the common case, are answered above.
  return QAccessibleTextInterface::textBeforeOffset(offset, boundaryType, startOffset, endOffset);
}

QString TLogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
  if (IsLineBoundary(boundaryType)) return LineAround(1, offset, startOffset, endOffset);
  return QAccessibleTextInterface::textAfterOffset(offset, boundaryType, startOffset, endOffset);
}

QString TLogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                     int* startOffset, int* endOffset) const {
  if (IsLineBoundary(boundaryType)) return LineAround(0, offset, startOffset, endOffset);
  return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset, endOffset);
}

int TLogAccessible::characterCount() const { return View()->Shown().CharCount(); }

QRect TLogAccessible::characterRect(int offset) const {
  const QWidget* viewport = View()->viewport();
  const QRect rect = View()->CharacterRect(View()->Shown().PositionOf(offset));
  // Qt expects screen coordinates, while the view's rectangle is relative to its viewport.
  return rect.translated(viewport->mapToGlobal(QPoint(0, 0)));
}

int TLogAccessible::offsetAtPoint(const QPoint& point) const {
  const QWidget* viewport = View()->viewport();
  const QPoint local = viewport->mapFromGlobal(point);
  // Tested before the lookup, so that a point outside the viewport is not answered with a place in
  // the text.
  if (!viewport->rect().contains(local)) return -1;
  return View()->Shown().OffsetOf(View()->PositionAt(local, false));
}

void TLogAccessible::scrollToSubstring(int startIndex, int endIndex) {
  const TShownLines store = View()->Shown();
  // The end goes first and the start last, so that the start is what remains in view when the
  // range is larger than the viewport.
  View()->EnsureVisible(store.PositionOf(endIndex));
  View()->EnsureVisible(store.PositionOf(startIndex));
}

QString TLogAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  // One font and one colour throughout: no attributes to tell.
  *startOffset = *endOffset = offset;
  return {};
}

}  // namespace vornapax::log
