// The log control: a read-only, selectable view over a rolling store of lines.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <compare>
#include <cstdint>
#include <deque>

class QTimer;
#include <vector>

class QPainter;

namespace vornapax::gui {

/// Shows lines of plain text without wrapping, scroll bars only when needed. The user
/// can select (mouse, Shift+keys, Ctrl+A) and copy (Ctrl+C, context menu) but not edit.
/// The store holds at most Capacity characters, each line end counting two; when an
/// append would not fit, the oldest whole lines give way, so an append never fails.
class TLogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int Capacity = 65536;
  /// The view follows appends (scroll bars, scrolling to the newest line, repaint) at
  /// most once per this many milliseconds: repainting the view and its scroll bars costs
  /// about a millisecond, so doing it per append would cap the program at a few hundred
  /// lines per second, while a person sees no difference.
  static constexpr int RepaintInterval = 20;

  explicit TLogView(QWidget* parent = nullptr);

  /// Appends one line (the text must hold no line break) and puts the caret, with an
  /// empty selection, at the end of the text. The repaint is coalesced by the event loop.
  void Append(const QString& line);

  /// The whole text: every line followed by CR LF.
  QString Text() const;
  int LineCount() const { return static_cast<int>(FLines.size()); }
  const QString& Line(int index) const { return FLines[static_cast<std::size_t>(index)]; }
  /// Characters held, each line end counting two.
  int CharCount() const { return FCharCount; }

  /// The caret as a character offset into Text().
  int CaretPosition() const;
  QString SelectedText() const;
  void SelectAll();
  void Copy() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool event(QEvent* event) override;

 private:
  // A place in the text: a line and a column of it. Line == LineCount() (column 0) is
  // the end of the text, after the last line end, where the caret rests after Append.
  struct TPosition {
    int Line = 0;
    int Column = 0;
    friend auto operator<=>(const TPosition&, const TPosition&) = default;
  };
  // A line still held, by its number counted over the life of the view, and its length.
  struct TLengthMark {
    std::uint64_t Number = 0;
    int Length = 0;
  };
  enum class TMove {
    NextChar, PreviousChar, NextLine, PreviousLine, StartOfLine, EndOfLine,
    NextPage, PreviousPage, StartOfText, EndOfText
  };

  void DropOldest();
  void UpdateMetrics();
  void UpdateScrollRanges();
  int ContentWidth() const;
  int FullRows() const;
  int LineLength(int line) const;
  int ColumnX(int line, int column) const;
  // The place nearest to a viewport point, or with toNearest false the place before the
  // character under it.
  TPosition PositionAt(const QPoint& point, bool toNearest = true) const;
  TPosition EndPosition() const { return {LineCount(), 0}; }
  TPosition Step(TPosition from, TMove move) const;
  int SnapColumn(int line, int column) const;
  // The caret move a key asks for, and whether it extends the selection.
  static bool MoveForKey(const QKeyEvent* event, TMove* move, bool* extend);
  void SetCaret(TPosition caret, bool keepAnchor);
  void EnsureCaretVisible();
  void SelectWordAt(TPosition at);
  void PublishSelection() const;
  QString TextBetween(TPosition from, TPosition to, QStringView lineEnd) const;
  void PaintLine(QPainter& painter, int line, int y, int left, const QString& drawn,
                 bool uniform) const;
  // The text as measured and drawn; see the definition for the characters it changes.
  static QString Drawn(const QString& text);
  // Whether every character of the drawn text is as wide as a letter of the font, so that
  // columns are found by multiplication instead of by measuring.
  bool IsUniform(const QString& drawn) const;

  std::deque<QString> FLines;
  int FCharCount = 0;
  // Number of the line FLines.front() holds; grows by one with each line dropped.
  std::uint64_t FFirstNumber = 0;
  // Lengths of the held lines that no later line reaches: front() is the longest line
  // held, so the widest-line figure costs O(1) amortised per append and per drop.
  std::deque<TLengthMark> FLongest;
  // Widest line measured when painted, for text the per-character estimate does not
  // cover (double-width glyphs, fallback fonts); forgotten when that line is dropped.
  int FMeasuredWidth = 0;
  std::uint64_t FMeasuredNumber = 0;
  bool FRangesQueued = false;
  void FollowAppends();
  QTimer* FRepaintTimer = nullptr;

  TPosition FAnchor;
  TPosition FCaret;
  bool FDragging = false;

  // Per character code below the table's end: 0 not yet measured, 1 as wide as a
  // letter, -1 not.
  mutable std::vector<std::int8_t> FUniformChars;
  int FLineSpacing = 1;
  int FAscent = 0;
  qreal FCharWidth = 1;
  bool FFixedPitch = true;
};

}  // namespace vornapax::gui
