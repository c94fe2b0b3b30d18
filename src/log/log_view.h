// The log control: a read-only, selectable view over a rolling store of lines.
#pragma once

#include <QAbstractScrollArea>
#include <QKeyCombination>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "log/line_bytes.h"
#include "log/line_store.h"
#include "log/log_caret.h"
#include "log/log_entry.h"
#include "log/log_finding.h"
#include "log/log_geometry.h"
#include "log/log_narrowing.h"
#include "log/log_recording.h"
#include "log/shown_lines.h"

class QLabel;
class QPainter;
class QTimer;

namespace vornapax::log {

/// Shows the lines of a TLineStore without wrapping, scroll bars only when needed. The
/// user can select (mouse, Shift+keys, Ctrl+A), copy (Ctrl+C, context menu) and save the
/// whole text (Ctrl+S, context menu) but not edit; find text (Ctrl+F, F3, Shift+F3, in a
/// find bar at the bottom of the view); show the time of every line (context menu); show
/// only some lines (TLogNarrowing); record every line to a file as it comes (Ctrl+R,
/// context menu); hold the view still while lines come (Scroll Lock, context menu); and
/// clear the log (Ctrl+L, context menu). Ctrl+S, Ctrl+F, F3, Shift+F3, Ctrl+R and Ctrl+L
/// are keys of the window the view is in: they work wherever its focus is. Places and
/// offsets count the characters shown, the times column's included, in the lines shown.
class TLogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  using TPosition = TLineStore::TPosition;
  /// The view follows appends (scroll bars, scrolling to the newest line, repaint) at
  /// most once per this many milliseconds: repainting the view and its scroll bars costs
  /// about a millisecond, so doing it per append would cap the program at a few hundred
  /// lines per second, while a person sees no difference.
  static constexpr int RepaintInterval = 20;
  /// Clears the log, wherever the focus is in the window.
  static constexpr QKeyCombination ClearKey{Qt::ControlModifier, Qt::Key_L};

  explicit TLogView(QWidget* parent = nullptr);

  /// Appends one line to the store (the text must hold no line break) and puts the
  /// caret, with an empty selection, at the end of the text; while the find bar is open
  /// or the view does not follow new lines, the caret, the selection and the lines in
  /// view stay where they are. A recording gets the line whole. The view follows later.
  void Append(const QString& line);
  /// Appends a line a report made: as Append, at the report's time, of its connection.
  void Append(const TLogEntry& entry);
  /// Empties the view and its store: every line gives way at once. A recording goes on
  /// with the lines that come next; what it wrote stays.
  void Clear();
  const TLineStore& Store() const { return FStore; }
  /// The text as shown: the store's lines, or those the log is narrowed to, with their
  /// times and connections while those columns are shown.
  TShownLines Shown() const {
    return {FStore, FShowTimes, FShowPeers, FNarrowing ? FNarrowing->Filter() : nullptr};
  }
  /// The store's lines, for the many callers that read the log line by line.
  int LineCount() const { return FStore.LineCount(); }
  const QString& Line(int index) const { return FStore.Line(index); }

  TPosition Caret() const { return FCaret.Caret(); }
  TPosition Anchor() const { return FCaret.Anchor(); }
  /// The selection's start and end, in text order.
  std::pair<TPosition, TPosition> Selection() const { return FCaret.Selection(); }
  /// The caret as a character offset into the shown Text().
  int CaretPosition() const { return Shown().OffsetOf(FCaret.Caret()); }
  QString SelectedText() const;
  /// Selects from anchor to caret (nothing when they are equal) and scrolls the caret
  /// into view.
  void Select(TPosition anchor, TPosition caret);
  void SelectAll();
  void Copy() const;
  /// Scrolls the view so that a place is in it.
  void EnsureVisible(TPosition at);

  /// Asks for a file and writes the whole log to it, with the columns shown, also while
  /// the log is narrowed; a failure goes to the failure box.
  void SaveAs();
  /// Asks the user for the file to save to; an empty name saves nothing. A file dialog
  /// unless replaced.
  std::function<QString(QWidget* parent)> OnChooseSaveFile;

  /// The times column, "HH:MM:SS.mmm" before every line; off at start. What is shown is
  /// what is selected, copied, saved and read by assistive technology.
  bool ShowTimes() const { return FShowTimes; }
  void SetShowTimes(bool show);
  /// The peers column, before every line of a connection its number ("#17") and on its
  /// connect line the peer's address and port; off at start. Shown as the times are.
  bool ShowPeers() const { return FShowPeers; }
  void SetShowPeers(bool show);

  /// Opens a window with the bytes a received line came as (Ctrl+B on the caret's line,
  /// or the menu on the line under it); the bytes of the newest TLineBytes::Bound bytes'
  /// worth of received lines are kept, and the window says when a line's are gone.
  static constexpr QKeyCombination BytesKey{Qt::ControlModifier, Qt::Key_B};
  void ShowLineBytes(int line);
  /// Whether a shown line was received from a peer (it came as bytes).
  bool IsReceived(int line) const {
    const TShownLines shown = Shown();
    return line >= 0 && line < shown.LineCount() && FBytes.Received(shown.StoreNumber(line));
  }
  const TLineBytes& Bytes() const { return FBytes; }

  /// Whether the view follows new lines: an append puts the caret at the end, the
  /// selection goes and the newest line comes into view (on at start). Off, appends
  /// leave the caret, the selection, a drag and the lines in view where they are (moved
  /// up by the lines that give way), and a notice in the top right corner of the text
  /// says so. The context menu and FollowKey (while the view has the focus) turn it on
  /// and off; on again, the view goes to the newest line. While the find bar is open the
  /// view holds still either way.
  bool FollowNewLines() const { return FFollow; }
  void SetFollowNewLines(bool follow);
  static constexpr Qt::Key FollowKey = Qt::Key_ScrollLock;

  /// The find bar and what it finds.
  TLogFinding& Finding() const { return *FFinding; }
  /// Which lines are shown.
  TLogNarrowing& Narrowing() const { return *FNarrowing; }
  /// Lays the find bar out along the bottom of the view while it is open, below the text
  /// and its horizontal scroll bar, across the view's width; the text area gives it the
  /// room, and the view's own geometry stays.
  void PlaceFindBar();

  /// A printable key that the view has no use for (a read-only log takes no typing) moves
  /// the focus to target and is typed there, so that nothing typed is lost.
  void HandTypingTo(QWidget* target) { FTypingTarget = target; }

  /// The recording of every line to a file, which ends with the view.
  TLogRecording& Recording() { return FRecording; }
  const TLogRecording& Recording() const { return FRecording; }

  /// Where a character is drawn, in viewport coordinates; at a line's end, a caret's width.
  QRect CharacterRect(TPosition at) const;
  /// The place nearest to a viewport point, or with toNearest false the place before the
  /// character under it.
  TPosition PositionAt(const QPoint& point, bool toNearest = true) const;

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
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  /// A recording began (the file's path) or ended (empty).
  void RecordingChanged(const QString& path);
  /// A line was appended: the whole line, as Append got it.
  void LineAppended(const QString& line);

 private:
  friend class TLogNarrowing;
  using TMove = TLogCaret::TMove;

  void AppendAt(const QString& line, std::int64_t time, std::uint64_t connection = 0,
                const QString& peer = {}, const QByteArray& bytes = {});
  void FollowAppends();
  void PlaceNotice();
  // The find bar exists once the view is made.
  bool FindOpen() const { return FFinding && FFinding->IsOpen(); }
  void PaintMatches(QPainter& painter, int line, int y, int left) const;
  // The whole text changed (the times column): tell assistive technology so.
  void ReportTextReplaced(int oldCharCount);
  // Changes which lines are shown, keeping the caret and the anchor on their lines of the
  // store (a line no longer shown: the start of the next one shown), and follows.
  void Renarrow(const std::function<void()>& change);
  // Every shown line changed (a column, the lines shown): the view follows.
  void ShownLinesChanged(int oldCharCount);
  void UpdateMetrics();
  void UpdateScrollRanges();
  int ContentWidth() const;
  int MeasuredWidth() const { return FMeasuredNumber >= FStore.FirstNumber() ? FMeasuredWidth : 0; }
  int FullRows() const;
  int ColumnX(int line, int column) const { return FGeometry.ColumnX(Shown(), line, column); }
  // The caret move a key asks for, and whether it extends the selection.
  static bool MoveForKey(const QKeyEvent* event, TMove* move, bool* extend);
  void SetCaret(TPosition caret, bool keepAnchor);
  // Repaints and tells assistive technology where the caret and the selection are.
  void CaretMoved();
  void SelectWordAt(TPosition at);
  void PublishSelection() const;
  // Tell assistive technology what the appends since the last report changed, and where
  // the caret and the selection are.
  void ReportAppends();
  void ReportSelection();
  void PaintLine(QPainter& painter, int line, int y, int left, const QString& drawn,
                 const TLogGeometry::TLayout& layout) const;

  TLineStore FStore;
  TLineBytes FBytes;
  // Widest line measured when painted, for text the per-character estimate does not
  // cover (double-width glyphs, fallback fonts); forgotten once that line has given way.
  int FMeasuredWidth = 0;
  std::uint64_t FMeasuredNumber = 0;
  bool FRangesQueued = false;
  QTimer* FRepaintTimer = nullptr;
  // The part of the store's life, in characters, that assistive technology was last told
  // of (kept while none listens, so that one that comes later hears only what is new).
  std::uint64_t FToldDropped = 0;
  std::uint64_t FToldAppended = 0;
  // FirstNumber() when the view last followed the appends.
  std::uint64_t FFollowedFirst = 0;

  bool FShowTimes = false;
  bool FShowPeers = false;
  bool FFollow = true;
  QLabel* FNotFollowing = nullptr;  // the notice that the view holds still
  std::unique_ptr<TLogFinding> FFinding;
  std::unique_ptr<TLogNarrowing> FNarrowing;
  bool FPlacingFindBar = false;
  QPointer<QWidget> FTypingTarget;
  TLogRecording FRecording;

  TLogCaret FCaret;
  bool FDragging = false;
  TLogGeometry FGeometry;
};

}  // namespace vornapax::log
