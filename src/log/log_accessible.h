// What assistive technology, a screen reader for one, reads of the log.
#pragma once

#include <QAccessibleWidget>
#include <QString>
#include <cstdint>

namespace vornapax::log {

class TLogView;
class TShownLines;

/// What changed in a store's shown text since a reader was told of the part of its life from
/// toldDropped to toldAppended characters (TShownLines::DroppedChars, AppendedChars):
/// Removed characters went from the start of what it was told, and from offset NewFrom
/// of the present text on, all is new to it.
struct TTextChange {
  int Removed = 0;
  int NewFrom = 0;
  friend bool operator==(const TTextChange&, const TTextChange&) = default;
};
TTextChange ChangeSince(const TShownLines& store, std::uint64_t toldDropped,
                        std::uint64_t toldAppended);

/// The log as read-only multi-line text over its line store, as shown (with the times
/// column while it is on): the whole text, the line at an offset (with its line end, as
/// lines run from one line's start to the next), the caret and the selection, in offsets
/// of the shown text.
class TLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TLogAccessible(TLogView* view);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text kind) const override;

  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

 private:
  TLogView* View() const;
  // The line step lines away from the one that holds offset (-1 the one before, 0 that
  // one, 1 the one after), found in the store without building its whole text.
  QString LineAround(int step, int offset, int* startOffset, int* endOffset) const;
};

/// Lets Qt find a TLogAccessible for every TLogView; calls after the first do nothing.
void InstallLogAccessible();

}  // namespace vornapax::log
