#include "log/log_view.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "log/byte_view.h"
#include "log/find_bar.h"
#include "log/glyph_box.h"
#include "log/line_time.h"
#include "log/log_accessible.h"
#include "log/log_file.h"
#include "log/show_bytes.h"
#include "platform/gui/application.h"

namespace vornapax::log {

namespace {

// Room left of the first column, so that a caret at column 0 does not touch the frame.
constexpr int Margin = 3;
constexpr int CaretWidth = 1;

// Typing: a key that gives printable text, without Ctrl, Alt or Meta.
bool IsTyping(const QKeyEvent* event) {
  const QString text = event->text();
  constexpr Qt::KeyboardModifiers Commands =
      Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  return !text.isEmpty() && !(event->modifiers() & Commands) &&
         std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}
bool IsBytesKey(const QKeyEvent* event) { return event->keyCombination() == TLogView::BytesKey; }
bool IsConnectionKey(const QKeyEvent* event) {
  return event->keyCombination() == TLogNarrowing::ConnectionKey;
}

// Matches in view show in the selection's colour, faded into the background, so that
// the text stays readable in any palette and the selected match stands out.
QColor MatchColour(const QPalette& palette) {
  const QColor mark = palette.color(QPalette::Highlight);
  const QColor base = palette.color(QPalette::Base);
  constexpr float Share = 0.4F;
  return QColor::fromRgbF(base.redF() + (mark.redF() - base.redF()) * Share,
                          base.greenF() + (mark.greenF() - base.greenF()) * Share,
                          base.blueF() + (mark.blueF() - base.blueF()) * Share);
}

}  // namespace

TLogView::TLogView(QWidget* parent) : QAbstractScrollArea(parent), FRecording(*this, FStore) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(false);  // paintEvent fills; once per repaint is enough
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
  UpdateMetrics();
  UpdateScrollRanges();
  FRepaintTimer = new QTimer(this);
  FRepaintTimer->setSingleShot(true);
  FRepaintTimer->setInterval(RepaintInterval);
  gui::Application::Connect(FRepaintTimer, &QTimer::timeout, this, [this] { FollowAppends(); });
  connect(&FRecording, &TLogRecording::Changed, this, &TLogView::RecordingChanged);
  OnChooseSaveFile = [](QWidget* owner) {
    return QFileDialog::getSaveFileName(owner, tr("Save the Log As"), QStringLiteral("log.txt"),
                                        tr("Text files (*.txt);;All files (*)"));
  };
  FNotFollowing = new QLabel(tr("Not following new lines (Scroll Lock)"), this);
  FNotFollowing->setObjectName(QStringLiteral("NotFollowingNotice"));
  FNotFollowing->setAttribute(Qt::WA_TransparentForMouseEvents);  // a drag goes on under it
  FNotFollowing->setBackgroundRole(QPalette::ToolTipBase);
  FNotFollowing->setForegroundRole(QPalette::ToolTipText);
  FNotFollowing->setAutoFillBackground(true);
  FNotFollowing->setMargin(2);
  FNotFollowing->hide();
  InstallLogAccessible();
  FFinding = std::make_unique<TLogFinding>(*this);
  FNarrowing = std::make_unique<TLogNarrowing>(*this, *FFinding->Bar());
  // The find bar goes below the horizontal scroll bar, wherever Qt lays the scroll bars out.
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    bar->parentWidget()->installEventFilter(this);
  }

  // The log's keys that no text field uses: they work wherever the focus is in the
  // window (the command box has it at start), as long as the view is shown.
  using TRun = void (*)(TLogView&);
  const std::pair<QKeySequence, TRun> keys[] = {
      {QKeySequence::Save, [](TLogView& view) { view.SaveAs(); }},
      {QKeySequence::Find, [](TLogView& view) { view.FFinding->Open(); }},
      {QKeySequence(Qt::Key_F3), [](TLogView& view) { view.FFinding->Next(true); }},
      {QKeySequence(Qt::SHIFT | Qt::Key_F3), [](TLogView& view) { view.FFinding->Next(false); }},
      {QKeySequence(TLogRecording::Key), [](TLogView& view) { view.FRecording.StartOrStop(); }},
      {QKeySequence(ClearKey), [](TLogView& view) { view.Clear(); }},
  };
  for (const auto& [key, run] : keys) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WindowShortcut);
    gui::Application::Connect(shortcut, &QShortcut::activated, this,
                              [this, run = run] { run(*this); });
  }
}

void TLogView::Append(const QString& line) { AppendAt(line, NowMsecs()); }

void TLogView::Append(const TLogEntry& entry) {
  AppendAt(entry.Text, entry.Time, entry.Connection, entry.Peer, entry.Bytes);
}

void TLogView::AppendAt(const QString& line, std::int64_t time, std::uint64_t connection,
                        const QString& peer, const QByteArray& bytes) {
  // The line comes whole, and so the recorder writes it; the store keeps it cut to a
  // bounded length, so that no line, however long it shows, pushes everything else out
  // of the log.
  FRecording.Add(time, line, connection, peer);
  const std::uint64_t firstBefore = Shown().FirstNumber();
  FStore.Append(CutShownLine(line), time, connection, peer);
  FNarrowing->Follow();
  const std::uint64_t dropped = Shown().FirstNumber() - firstBefore;
  FBytes.Forget(FStore.FirstNumber());
  if (!bytes.isEmpty()) {
    FBytes.Add(FStore.FirstNumber() + static_cast<std::uint64_t>(FStore.LineCount() - 1), bytes);
  }
  if (FindOpen()) {
    FCaret.LinesDropped(dropped);
    FDragging = false;  // the places a drag began from may be gone
  } else if (FFollow) {
    FCaret.MoveTo(FStore.End(), false);
    FDragging = false;
  } else {
    // Held still for the user: the selection keeps what is left of it, a drag goes on.
    FCaret.LinesDropped(dropped, true);
  }
  if (!FRepaintTimer->isActive()) FRepaintTimer->start();
  emit LineAppended(line);
}

void TLogView::Clear() {
  FStore.Clear();
  FNarrowing->Follow();
  FBytes.Forget(FStore.FirstNumber());
  FCaret.MoveTo(Shown().End(), false);
  FDragging = false;
  // At once, not within the repaint interval: assistive technology hears of the lines
  // that went, and the find bar's count follows.
  FRepaintTimer->stop();
  FollowAppends();
}

void TLogView::FollowAppends() {
  QScrollBar* vertical = verticalScrollBar();
  // The lines in view stay in view while the find bar is open, as older ones give way.
  const std::uint64_t dropped = Shown().FirstNumber() - FFollowedFirst;
  const int kept = dropped >= static_cast<std::uint64_t>(vertical->value())
                       ? 0
                       : vertical->value() - static_cast<int>(dropped);
  FFollowedFirst = Shown().FirstNumber();
  UpdateScrollRanges();
  if (FindOpen() || !FFollow) {
    vertical->setValue(kept);
    if (FindOpen()) {
      FFinding->UpdateCount();
      FNarrowing->ShowState();
    }
  } else {
    vertical->setValue(vertical->maximum());
    horizontalScrollBar()->setValue(0);
  }
  viewport()->update();
  ReportAppends();
}

void TLogView::SetFollowNewLines(bool follow) {
  if (follow == FFollow) return;
  FFollow = follow;
  FNotFollowing->setVisible(!follow);
  if (follow) {
    FollowAppends();
  } else {
    PlaceNotice();
  }
}

void TLogView::PlaceNotice() {
  const QRect area = viewport()->geometry();
  const QSize size = FNotFollowing->sizeHint();
  FNotFollowing->setGeometry(area.right() + 1 - size.width(), area.top(), size.width(),
                             size.height());
}

QString TLogView::SelectedText() const { return FCaret.SelectedText(Shown(), u"\r\n"); }

void TLogView::Select(TPosition anchor, TPosition caret) {
  const TShownLines shown = Shown();
  FCaret.Set(TLogCaret::Valid(shown, anchor), TLogCaret::Valid(shown, caret));
  CaretMoved();
  EnsureVisible(FCaret.Caret());
}

void TLogView::SelectAll() {
  FCaret.SelectAll(Shown());
  CaretMoved();
}

void TLogView::Copy() const {
  if (!FCaret.HasSelection()) return;
  // The clipboard gets the desktop's line end, LF; the store's text and SelectedText()
  // keep CR LF because caret offsets count two characters per line end.
  QGuiApplication::clipboard()->setText(FCaret.SelectedText(Shown(), u"\n"));
}

void TLogView::PublishSelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection() || !FCaret.HasSelection()) return;
  clipboard->setText(FCaret.SelectedText(Shown(), u"\n"), QClipboard::Selection);
}

void TLogView::SaveAs() {
  // What the user sees when asking is what is saved: lines that arrive while the dialog
  // is open would roll the oldest ones out of the store.
  const TLineStore held = FStore;
  const bool withTimes = FShowTimes;
  const bool withPeers = FShowPeers;
  const QString path = OnChooseSaveFile ? OnChooseSaveFile(this) : QString();
  if (path.isEmpty()) return;
  gui::Application::Guard(
      [&] { WriteLogFile(TShownLines(held, withTimes, withPeers), path, FRecording.Files()); });
}

void TLogView::SetShowTimes(bool show) {
  if (show == FShowTimes) return;
  const int oldCharCount = Shown().CharCount();
  // The caret and the selection stay on the characters they were on.
  const int shift = show ? TShownLines::TimesLength : -TShownLines::TimesLength;
  FCaret.ShiftColumns(shift, Shown().LineCount());
  FShowTimes = show;
  ShownLinesChanged(oldCharCount);
  // The text looked for may start or end in the column.
  FNarrowing->Refresh();
}

void TLogView::SetShowPeers(bool show) {
  if (show == FShowPeers) return;
  const int oldCharCount = Shown().CharCount();
  // The caret and the selection stay on the characters they were on; one in the column
  // that goes goes to the start of its line's text.
  const TShownLines shown = Shown();
  const int times = shown.PrefixLength();
  const auto shifted = [&](TPosition at) {
    if (at.Line >= shown.LineCount() || at.Column < times) return at;
    const int peer = FStore.PeerLength(shown.StoreIndex(at.Line));
    at.Column = show ? at.Column + peer : std::max(times, at.Column - peer);
    return at;
  };
  FCaret.Set(shifted(FCaret.Anchor()), shifted(FCaret.Caret()));
  FShowPeers = show;
  ShownLinesChanged(oldCharCount);
  FNarrowing->Refresh();
}

void TLogView::ShownLinesChanged(int oldCharCount) {
  FMeasuredWidth = 0;
  UpdateScrollRanges();
  if (FindOpen()) FFinding->UpdateCount();
  viewport()->update();
  ReportTextReplaced(oldCharCount);
}

void TLogView::Renarrow(const std::function<void()>& change) {
  // A place by the store's number of its line, which outlives the change; none: the end.
  struct TKept {
    std::optional<std::uint64_t> Number;
    int Column = 0;
  };
  const TShownLines before = Shown();
  const int oldCharCount = before.CharCount();
  const auto keep = [&](TPosition at) {
    return at.Line < before.LineCount() ? TKept{before.StoreNumber(at.Line), at.Column} : TKept{};
  };
  const TKept anchor = keep(FCaret.Anchor());
  const TKept caret = keep(FCaret.Caret());
  change();
  const TShownLines after = Shown();
  const auto place = [&](const TKept& kept) {
    if (!kept.Number) return after.End();
    const int line = after.Only() ? after.Only()->IndexFrom(*kept.Number)
                                  : static_cast<int>(*kept.Number - FStore.FirstNumber());
    if (line >= after.LineCount()) return after.End();
    if (after.StoreNumber(line) != *kept.Number) return TPosition{line, 0};
    return TLogCaret::Valid(after, {line, kept.Column});
  };
  FCaret.Set(place(anchor), place(caret));
  FDragging = false;
  // The lines are numbered anew: the lines in view are the caret's from here on.
  FFollowedFirst = after.FirstNumber();
  ShownLinesChanged(oldCharCount);
  EnsureVisible(FCaret.Caret());
}

void TLogView::ShowLineBytes(int line) {
  if (!IsReceived(line)) return;
  // The window names the line as it is shown, cut short.
  const TShownLines shown = Shown();
  QString title = TShownLines(FStore, false, true).Line(shown.StoreIndex(line));
  if (title.size() > 60) title = title.left(59) + u'\u2026';
  auto* bytes = new TByteView(this, title, FBytes.Bytes(shown.StoreNumber(line)));
  bytes->show();
}

// ---- assistive technology ----

void TLogView::ReportAppends() {
  // Once per follow, not per append: the events carry the text of every line since.
  const TShownLines shown = Shown();
  const TTextChange change = ChangeSince(shown, FToldDropped, FToldAppended);
  FToldDropped = shown.DroppedChars();
  FToldAppended = shown.AppendedChars();
  if (!QAccessible::isActive()) return;
  if (change.Removed > 0) {
    // As Qt's own text views do, spaces stand for text that is no longer there.
    QAccessibleTextRemoveEvent removed(this, 0, QString(change.Removed, u' '));
    QAccessible::updateAccessibility(&removed);
  }
  if (change.NewFrom < shown.CharCount()) {
    QAccessibleTextInsertEvent inserted(
        this, change.NewFrom, shown.TextBetweenOffsets(change.NewFrom, shown.CharCount()));
    QAccessible::updateAccessibility(&inserted);
  }
  ReportSelection();
}

void TLogView::ReportTextReplaced(int oldCharCount) {
  const TShownLines shown = Shown();
  FToldDropped = shown.DroppedChars();
  FToldAppended = shown.AppendedChars();
  if (!QAccessible::isActive()) return;
  if (oldCharCount > 0) {
    QAccessibleTextRemoveEvent removed(this, 0, QString(oldCharCount, u' '));
    QAccessible::updateAccessibility(&removed);
  }
  if (shown.CharCount() > 0) {
    QAccessibleTextInsertEvent inserted(this, 0, shown.Text());
    QAccessible::updateAccessibility(&inserted);
  }
  ReportSelection();
}

void TLogView::ReportSelection() {
  if (!QAccessible::isActive()) return;
  const auto [from, to] = FCaret.Selection();
  QAccessibleTextSelectionEvent selected(this, Shown().OffsetOf(from), Shown().OffsetOf(to));
  QAccessible::updateAccessibility(&selected);
  QAccessibleTextCursorEvent moved(this, CaretPosition());
  QAccessible::updateAccessibility(&moved);
}

// ---- metrics and scrolling ----

void TLogView::UpdateMetrics() { FGeometry.SetFont(font()); }

int TLogView::FullRows() const {
  return std::max(1, viewport()->height() / FGeometry.LineSpacing());
}

int TLogView::ContentWidth() const {
  // For a proportional font a wide letter overstates, so the scroll range still reaches
  // the end of every line.
  const int estimate = static_cast<int>(std::ceil(Shown().LongestLength() * FGeometry.CharWidth()));
  return Margin + std::max(estimate, MeasuredWidth()) + CaretWidth + Margin;
}

void TLogView::UpdateScrollRanges() {
  // One row more than there are lines: the caret's row after the last line end.
  const int rows = Shown().LineCount() + 1;
  const int fullRows = FullRows();
  QScrollBar* vertical = verticalScrollBar();
  vertical->setPageStep(fullRows);
  vertical->setRange(0, std::max(0, rows - fullRows));

  const int width = viewport()->width();
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setPageStep(std::max(1, width));
  horizontal->setSingleStep(std::max(1, static_cast<int>(std::lround(FGeometry.CharWidth()))));
  horizontal->setRange(0, std::max(0, ContentWidth() - width));
}

void TLogView::EnsureVisible(TPosition at) {
  QScrollBar* vertical = verticalScrollBar();
  const int fullRows = FullRows();
  if (at.Line < vertical->value()) {
    vertical->setValue(at.Line);
  } else if (at.Line >= vertical->value() + fullRows) {
    vertical->setValue(at.Line - fullRows + 1);
  }

  QScrollBar* horizontal = horizontalScrollBar();
  const int x = Margin + ColumnX(at.Line, at.Column);
  const int width = viewport()->width();
  if (x < horizontal->value() + Margin) {
    horizontal->setValue(x - Margin);
  } else if (x + CaretWidth + Margin > horizontal->value() + width) {
    horizontal->setValue(x + CaretWidth + Margin - width);
  }
}

void TLogView::scrollContentsBy(int, int) {
  // Everything is drawn from the scroll values; one coalesced repaint, no pixel copy.
  viewport()->update();
}

void TLogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  PlaceFindBar();
  if (FNotFollowing) PlaceNotice();
  QScrollBar* vertical = verticalScrollBar();
  const bool atEnd = vertical->value() == vertical->maximum();
  UpdateScrollRanges();
  if (atEnd) vertical->setValue(vertical->maximum());
}

void TLogView::PlaceFindBar() {
  // Moving the scroll bars below comes back here through their events.
  if (FPlacingFindBar || !FFinding) return;
  FPlacingFindBar = true;
  QWidget* const bar = FFinding->Bar();
  const int height = FindOpen() ? bar->sizeHint().height() : 0;
  // The text area gives the bar its room; Qt lays the text and the scroll bars out again.
  if (viewportMargins().bottom() != height) setViewportMargins(0, 0, 0, height);
  if (height > 0) {
    // Qt leaves a viewport margin between the text and its horizontal scroll bar; the
    // scroll bar goes up to the text, and the bar takes the bottom of the view.
    const QRect text = viewport()->geometry();
    int top = text.bottom() + 1;
    QWidget* const horizontal = horizontalScrollBar()->parentWidget();
    if (!horizontal->isHidden()) {
      horizontal->move(horizontal->x(), top);
      top += horizontal->height();
    }
    QWidget* const vertical = verticalScrollBar()->parentWidget();
    if (!vertical->isHidden())
      vertical->resize(vertical->width(), text.bottom() + 1 - vertical->y());
    // Never narrower than the bar needs: past that the view cuts it off at its edge, and
    // nothing in it overlaps or runs together.
    const QRect area = contentsRect();
    bar->setGeometry(area.left(), top, std::max(area.width(), bar->minimumSizeHint().width()),
                     height);
  }
  FPlacingFindBar = false;
}

bool TLogView::eventFilter(QObject* watched, QEvent* event) {
  // Qt laid a scroll bar out again (it came, went or moved): the bar's place follows.
  const QEvent::Type type = event->type();
  const bool scrollBar = watched == horizontalScrollBar()->parentWidget() ||
                         watched == verticalScrollBar()->parentWidget();
  if (scrollBar && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show ||
                    type == QEvent::Hide)) {
    PlaceFindBar();
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void TLogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    UpdateMetrics();
    FMeasuredWidth = 0;
    UpdateScrollRanges();
    viewport()->update();
  } else if (event->type() == QEvent::PaletteChange) {
    viewport()->update();
  }
}

// ---- places in the text ----

QRect TLogView::CharacterRect(TPosition at) const {
  return FGeometry.CharacterRect(Shown(), at, CaretWidth)
      .translated(Margin - horizontalScrollBar()->value(),
                  -verticalScrollBar()->value() * FGeometry.LineSpacing());
}

TLogView::TPosition TLogView::PositionAt(const QPoint& point, bool toNearest) const {
  const QPoint inText(point.x() - Margin + horizontalScrollBar()->value(),
                      point.y() + verticalScrollBar()->value() * FGeometry.LineSpacing());
  return FGeometry.PositionAt(Shown(), inText, toNearest);
}

void TLogView::SetCaret(TPosition caret, bool keepAnchor) {
  FCaret.MoveTo(caret, keepAnchor);
  CaretMoved();
}

void TLogView::CaretMoved() {
  viewport()->update();
  ReportSelection();
}

void TLogView::SelectWordAt(TPosition at) {
  FCaret.SelectWordAt(Shown(), at);
  CaretMoved();
}

// ---- input ----

void TLogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
  SetCaret(PositionAt(event->position().toPoint()), extend);
  FDragging = true;
  event->accept();
}

void TLogView::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging || !event->buttons().testFlag(Qt::LeftButton)) {
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  SetCaret(PositionAt(event->position().toPoint()), true);
  EnsureVisible(FCaret.Caret());
  event->accept();
}

void TLogView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  if (FDragging) PublishSelection();
  FDragging = false;
  event->accept();
}

void TLogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    return;
  }
  SelectWordAt(PositionAt(event->position().toPoint(), false));
  PublishSelection();
  FDragging = false;
  event->accept();
}

bool TLogView::MoveForKey(const QKeyEvent* event, TMove* move, bool* extend) {
  static constexpr struct {
    QKeySequence::StandardKey Move;
    QKeySequence::StandardKey Select;
    TMove Kind;
  } keys[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, TMove::NextChar},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, TMove::PreviousChar},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, TMove::NextLine},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, TMove::PreviousLine},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, TMove::NextPage},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, TMove::PreviousPage},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, TMove::StartOfLine},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, TMove::EndOfLine},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
       TMove::StartOfText},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, TMove::EndOfText},
  };
  for (const auto& key : keys) {
    if (event->matches(key.Move) || event->matches(key.Select)) {
      *move = key.Kind;
      *extend = event->matches(key.Select);
      return true;
    }
  }
  return false;
}

void TLogView::keyPressEvent(QKeyEvent* event) {
  TMove move{};
  bool extend = false;
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (event->matches(QKeySequence::Copy)) {
    Copy();
  } else if (IsBytesKey(event)) {
    ShowLineBytes(FCaret.Caret().Line);
  } else if (IsConnectionKey(event)) {
    FNarrowing->ToConnection(FCaret.Caret().Line);
  } else if (event->key() == Qt::Key_Escape && FNarrowing->IsOn()) {
    FNarrowing->ShowAll();
  } else if (event->key() == FollowKey && event->modifiers() == Qt::NoModifier) {
    // A lock key: Qt's shortcuts do not take it, so the view does.
    if (!event->isAutoRepeat()) SetFollowNewLines(!FFollow);
  } else if (event->key() == Qt::Key_Escape && FindOpen()) {
    FFinding->Close();
  } else if (MoveForKey(event, &move, &extend)) {
    SetCaret(TLogCaret::Step(Shown(), FCaret.Caret(), move, FullRows()), extend);
    EnsureVisible(FCaret.Caret());
  } else if (FTypingTarget && IsTyping(event)) {
    // As in a terminal: the line that takes typing gets the focus and the key.
    FTypingTarget->setFocus(Qt::OtherFocusReason);
    const std::unique_ptr<QKeyEvent> typed(event->clone());
    QCoreApplication::sendEvent(FTypingTarget, typed.get());
  } else {
    // Other keys go on to the parent.
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

bool TLogView::event(QEvent* event) {
  // Every event of the view, keys and focus among them, and of its viewport (the mouse,
  // the menu, painting) runs inside the guard: a failure goes to the failure box.
  bool handled = false;
  gui::Application::Guard([&] {
    // Keep Copy, Select All, Show Bytes and the caret's moves here when the window has
    // actions bound to the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
      auto* key = static_cast<QKeyEvent*>(event);
      TMove move{};
      bool extend = false;
      if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll) ||
          IsBytesKey(key) || IsConnectionKey(key) || MoveForKey(key, &move, &extend)) {
        key->accept();
        handled = true;
        return;
      }
    }
    handled = QAbstractScrollArea::event(event);
  });
  return handled;
}

bool TLogView::viewportEvent(QEvent* event) {
  bool handled = false;
  gui::Application::Guard([&] { handled = QAbstractScrollArea::viewportEvent(event); });
  return handled;
}

void TLogView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu runs its own event loop and an append meanwhile clears the selection; copy
  // what was selected when the menu opened.
  const QString selected = FCaret.SelectedText(Shown(), u"\n");

  QMenu menu(this);
  QAction* copy = menu.addAction(tr("&Copy"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(!selected.isEmpty());
  gui::Application::Connect(copy, &QAction::triggered, this,
                            [selected] { QGuiApplication::clipboard()->setText(selected); });
  QAction* all = menu.addAction(tr("Select &All"));
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(Shown().LineCount() > 0);
  gui::Application::Connect(all, &QAction::triggered, this, [this] { SelectAll(); });
  menu.addSeparator();
  QAction* save = menu.addAction(tr("&Save As..."));
  save->setShortcut(QKeySequence::Save);
  // The file dialog opens once the menu is gone.
  gui::Application::Connect(
      save, &QAction::triggered, this, [this] { SaveAs(); }, Qt::QueuedConnection);
  menu.addSeparator();
  QAction* find = menu.addAction(tr("&Find..."));
  find->setShortcut(QKeySequence::Find);
  gui::Application::Connect(
      find, &QAction::triggered, this, [this] { FFinding->Open(); }, Qt::QueuedConnection);
  QAction* times = menu.addAction(tr("Show &Times"));
  times->setCheckable(true);
  times->setChecked(FShowTimes);
  gui::Application::Connect(times, &QAction::toggled, this,
                            [this](bool show) { SetShowTimes(show); });
  // The line the menu is about: under the mouse, or the caret's for the menu key.
  const int line = event->reason() == QContextMenuEvent::Mouse
                       ? PositionAt(viewport()->mapFrom(this, event->pos())).Line
                       : FCaret.Caret().Line;
  // Lines that come while the menu is open move the lines up as older ones give way: the
  // entries find their line again by its number, and do nothing once it is gone.
  const std::uint64_t number = line < Shown().LineCount() ? Shown().StoreNumber(line) : 0;
  const bool onLine = line < Shown().LineCount();
  const auto lineNow = [this, number, onLine] {
    return onLine ? Shown().IndexOfNumber(number) : -1;
  };
  QAction* bytes = menu.addAction(tr("Show &Bytes..."));
  bytes->setShortcut(BytesKey);
  bytes->setEnabled(IsReceived(line));
  gui::Application::Connect(
      bytes, &QAction::triggered, this,
      [this, lineNow] {
        if (const int now = lineNow(); now >= 0) ShowLineBytes(now);
      },
      Qt::QueuedConnection);
  QAction* peers = menu.addAction(tr("Show P&eers"));
  peers->setCheckable(true);
  peers->setChecked(FShowPeers);
  gui::Application::Connect(peers, &QAction::toggled, this,
                            [this](bool show) { SetShowPeers(show); });
  QAction* only = menu.addAction(tr("&Only This Connection"));
  only->setShortcut(TLogNarrowing::ConnectionKey);
  const std::uint64_t connection =
      line < Shown().LineCount() ? FStore.Connection(Shown().StoreIndex(line)) : 0;
  only->setEnabled(connection != 0 && connection != FNarrowing->Connection());
  gui::Application::Connect(only, &QAction::triggered, this, [this, lineNow] {
    if (const int now = lineNow(); now >= 0) FNarrowing->ToConnection(now);
  });
  QAction* everything = menu.addAction(tr("Sho&w All Lines"));
  everything->setShortcut(Qt::Key_Escape);
  everything->setEnabled(FNarrowing->IsOn());
  gui::Application::Connect(everything, &QAction::triggered, this,
                            [this] { FNarrowing->ShowAll(); });
  QAction* follow = menu.addAction(tr("Follow &New Lines"));
  follow->setCheckable(true);
  follow->setChecked(FFollow);
  follow->setShortcut(QKeySequence(FollowKey));
  gui::Application::Connect(follow, &QAction::toggled, this,
                            [this](bool on) { SetFollowNewLines(on); });
  menu.addSeparator();
  FRecording.AddMenuEntries(menu);
  menu.addSeparator();
  QAction* clear = menu.addAction(tr("C&lear Log"));
  clear->setShortcut(ClearKey);
  clear->setEnabled(FStore.LineCount() > 0);
  gui::Application::Connect(clear, &QAction::triggered, this, [this] { Clear(); });
  menu.exec(event->globalPos());
}

void TLogView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void TLogView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

// ---- painting ----

void TLogView::PaintMatches(QPainter& painter, int line, int y, int left) const {
  const TLogSearch& search = FFinding->Search();
  const int length = static_cast<int>(search.Pattern().size());
  const QColor colour = MatchColour(palette());
  const int width = viewport()->width();
  for (const int column : search.MatchesInLine(Shown(), line)) {
    const int x0 = left + ColumnX(line, column);
    if (x0 >= width) break;
    const int x1 = left + ColumnX(line, column + length);
    if (x1 > 0) painter.fillRect(x0, y, x1 - x0, FGeometry.LineSpacing(), colour);
  }
}

void TLogView::PaintLine(QPainter& painter, int line, int y, int left, const QString& drawn,
                         const TLogGeometry::TLayout& layout) const {
  const std::vector<TLogGeometry::TPart> parts = FGeometry.Parts(drawn, layout);
  const int width = viewport()->width();
  const qreal column = FGeometry.CharWidth();
  const auto draw = [&](const QColor& colour) {
    painter.setPen(colour);
    for (const TLogGeometry::TPart& part : parts) {
      const qreal x = left + part.X;
      if (x >= width) break;
      if (part.Box) {
        const QRect box(static_cast<int>(std::lround(x)), y,
                        static_cast<int>(std::lround(FGeometry.BoxWidth())),
                        FGeometry.LineSpacing());
        if (box.right() >= 0) {
          const char32_t code = part.To - part.From == 2
                                    ? QChar::surrogateToUcs4(drawn[part.From], drawn[part.From + 1])
                                    : drawn[part.From].unicode();
          PaintGlyphBox(painter, box, code, colour);
        }
        continue;
      }
      const QStringView run = QStringView(drawn).sliced(part.From, part.To - part.From);
      QPointF origin(x, y + FGeometry.Ascent());
      if (layout.Uniform) {
        // Of a run in uniform columns only the columns in view are drawn: a line can hold
        // 64K characters, and shaping all of them at each repaint would stall the view.
        const int length = static_cast<int>(run.size());
        const int first = std::clamp(static_cast<int>(std::floor(-x / column)) - 1, 0, length);
        const int last =
            std::clamp(static_cast<int>(std::ceil((width - x) / column)) + 1, first, length);
        origin.rx() += first * column;
        painter.drawText(origin, run.sliced(first, last - first).toString());
      } else {
        painter.drawText(origin, TLogGeometry::InArrivalOrder(run.toString()));
      }
    }
  };
  draw(palette().color(QPalette::Text));

  const auto [from, to] = FCaret.Selection();
  if (from == to || line < from.Line || line > to.Line) return;
  const int startColumn = line == from.Line ? from.Column : 0;
  const int endColumn = line == to.Line ? to.Column : static_cast<int>(drawn.size());
  // A selected line end shows as a space's width of highlight after the text.
  const int breakWidth = line < to.Line ? fontMetrics().horizontalAdvance(u' ') : 0;
  const int x0 = left + ColumnX(line, startColumn);
  const int x1 = left + ColumnX(line, endColumn) + breakWidth;
  if (x1 <= x0) return;

  // Drawing the same text again clipped to the band keeps the glyphs where the first
  // pass put them, however the font shapes the text.
  const QRect band(x0, y, x1 - x0, FGeometry.LineSpacing());
  painter.fillRect(band, palette().brush(QPalette::Highlight));
  painter.save();
  painter.setClipRect(band, Qt::IntersectClip);
  draw(palette().color(QPalette::HighlightedText));
  painter.restore();
}

void TLogView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), palette().brush(QPalette::Base));
  painter.setFont(font());
  painter.setLayoutDirection(Qt::LeftToRight);

  const int first = verticalScrollBar()->value();
  const int left = Margin - horizontalScrollBar()->value();
  const int spacing = FGeometry.LineSpacing();
  const int rows = viewport()->height() / spacing + 1;
  const bool marking = FFinding->Marking();
  const TShownLines shown = Shown();
  int widest = 0;
  std::uint64_t widestNumber = 0;
  for (int row = 0; row < rows && first + row < shown.LineCount(); ++row) {
    const int line = first + row;
    const int y = row * spacing;
    if (y + spacing <= event->rect().top() || y > event->rect().bottom()) continue;
    const QString drawn = TLogGeometry::Drawn(shown.Line(line));
    const TLogGeometry::TLayout layout = FGeometry.LayoutOf(drawn);
    if (marking) PaintMatches(painter, line, y, left);
    PaintLine(painter, line, y, left, drawn, layout);
    // A line in uniform columns is exactly as wide as the estimate; only other lines are
    // measured, and only those in view.
    if (!layout.Uniform || !layout.Boxes.empty()) {
      const auto width = static_cast<int>(
          std::lround(FGeometry.XOf(drawn, layout, static_cast<int>(drawn.size()))));
      if (width > widest) {
        widest = width;
        widestNumber = shown.StoreNumber(line);
      }
    }
  }

  const TPosition caret = FCaret.Caret();
  if (hasFocus() && caret.Line >= first && caret.Line < first + rows) {
    const int x = left + ColumnX(caret.Line, caret.Column);
    painter.fillRect(x, (caret.Line - first) * spacing, CaretWidth, spacing,
                     palette().brush(QPalette::Text));
  }

  if (widest > MeasuredWidth()) {
    const int before = ContentWidth();
    FMeasuredWidth = widest;
    FMeasuredNumber = widestNumber;
    // The scroll range changes after this paint, not inside it: a scroll bar that
    // appears resizes the viewport.
    if (ContentWidth() != before && !FRangesQueued) {
      FRangesQueued = true;
      QMetaObject::invokeMethod(this, gui::Application::Guarded([this] {
                                  FRangesQueued = false;
                                  UpdateScrollRanges();
                                }),
                                Qt::QueuedConnection);
    }
  }
}

}  // namespace vornapax::log
