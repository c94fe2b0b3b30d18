#include "platform/gui/log_view.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/gui/application.h"
#include "platform/gui/find_bar.h"
#include "platform/gui/line_time.h"
#include "platform/gui/log_accessible.h"
#include "platform/gui/log_file.h"
#include "platform/gui/log_recorder.h"
#include "platform/gui/show_bytes.h"

namespace vornapax::gui {

namespace {

// Room left of the first column, so that a caret at column 0 does not touch the frame.
constexpr int Margin = 3;
constexpr int CaretWidth = 1;
// Starts and stops a recording while the log has the focus.
constexpr QKeyCombination RecordKey(Qt::ControlModifier, Qt::Key_R);
bool IsRecordKey(const QKeyEvent* event) { return event->keyCombination() == RecordKey; }

enum class TCharClass { Word, Space, Other };

TCharClass ClassOf(QChar c) {
  if (c.isLetterOrNumber() || c == u'_') return TCharClass::Word;
  if (c.isSpace()) return TCharClass::Space;
  return TCharClass::Other;
}

// Characters that may be as wide as a letter of a fixed-pitch font: not controls, not the
// right-to-left and complex scripts from U+0590 on, but the hyphen that stands for the
// soft hyphen and the control pictures.
constexpr char16_t UniformTableSize = 0x2440;
constexpr bool MayBeUniform(char16_t code) {
  return (code >= 0x20 && code < 0x7F) || (code >= 0x80 && code < 0x590) || code == 0x2010 ||
         code >= 0x2400;
}

// A line is drawn left to right in the order its characters came, never reordered: the
// log is a record of what arrived, not typeset text, and the bidirectional algorithm
// would draw two Hebrew words with numbers between them as the second word, the numbers
// backwards, then the first. A left-to-right override before the text turns the
// reordering off; it takes no room, and the line is measured with it as well, so that a
// column's x is where its character is drawn. A line in uniform columns holds no
// right-to-left character and goes without.
constexpr QChar LeftToRightOverride(0x202D);
QString InArrivalOrder(const QString& drawn) { return LeftToRightOverride + drawn; }

}  // namespace

TLogView::TLogView(QWidget* parent) : QAbstractScrollArea(parent) {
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
  connect(FRepaintTimer, &QTimer::timeout, this, &TLogView::FollowAppends);
  OnChooseSaveFile = [](QWidget* owner) {
    return QFileDialog::getSaveFileName(owner, tr("Save the Log As"), QStringLiteral("log.txt"),
                                        tr("Text files (*.txt);;All files (*)"));
  };
  OnChooseRecordFile = [](QWidget* owner) {
    // Recording appends to a file that exists: nothing to confirm.
    return QFileDialog::getSaveFileName(owner, tr("Record the Log To"), QStringLiteral("log.txt"),
                                        tr("Text files (*.txt *.log);;All files (*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
  };
  InstallLogAccessible();
  SetUpFind();
}

void TLogView::Append(const QString& line) {
  // The line comes whole, and so the recorder writes it; the store keeps it cut to a
  // bounded length, so that no line, however long it shows, pushes everything else out
  // of the log.
  const std::int64_t time = NowMsecs();
  if (FRecorder) FRecorder->Add(time, line);
  const std::uint64_t firstBefore = FStore.FirstNumber();
  FStore.Append(CutShownLine(line), time);
  if (FindOpen()) {
    KeepPlaces(FStore.FirstNumber() - firstBefore);
  } else {
    FAnchor = FCaret = FStore.End();
  }
  FDragging = false;  // the places a drag began from may be gone
  if (!FRepaintTimer->isActive()) FRepaintTimer->start();
}

void TLogView::FollowAppends() {
  QScrollBar* vertical = verticalScrollBar();
  // The lines in view stay in view while the find bar is open, as older ones give way.
  const std::uint64_t dropped = FStore.FirstNumber() - FFollowedFirst;
  const int kept = dropped >= static_cast<std::uint64_t>(vertical->value())
                       ? 0
                       : vertical->value() - static_cast<int>(dropped);
  FFollowedFirst = FStore.FirstNumber();
  UpdateScrollRanges();
  if (FindOpen()) {
    vertical->setValue(kept);
    UpdateFindCount();
  } else {
    vertical->setValue(vertical->maximum());
    horizontalScrollBar()->setValue(0);
  }
  viewport()->update();
  ReportAppends();
}

QString TLogView::SelectedText() const {
  const auto [from, to] = std::minmax(FAnchor, FCaret);
  return Shown().TextBetween(from, to, u"\r\n");
}

void TLogView::Select(TPosition anchor, TPosition caret) {
  const auto valid = [this](TPosition at) {
    if (at.Line < 0) return TPosition{0, 0};
    if (at.Line >= FStore.LineCount()) return FStore.End();
    return TPosition{at.Line, SnapColumn(at.Line, at.Column)};
  };
  FAnchor = valid(anchor);
  SetCaret(valid(caret), true);
  EnsureVisible(FCaret);
}

void TLogView::SelectAll() {
  FAnchor = {0, 0};
  SetCaret(FStore.End(), true);
}

void TLogView::Copy() const {
  if (FAnchor == FCaret) return;
  // The clipboard gets the desktop's line end, LF; the store's text and SelectedText()
  // keep CR LF because caret offsets count two characters per line end.
  const auto [from, to] = std::minmax(FAnchor, FCaret);
  QGuiApplication::clipboard()->setText(Shown().TextBetween(from, to, u"\n"));
}

void TLogView::PublishSelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection() || FAnchor == FCaret) return;
  const auto [from, to] = std::minmax(FAnchor, FCaret);
  clipboard->setText(Shown().TextBetween(from, to, u"\n"), QClipboard::Selection);
}

void TLogView::SaveAs() {
  // What the user sees when asking is what is saved: lines that arrive while the dialog
  // is open would roll the oldest ones out of the store.
  const TLineStore held = FStore;
  const bool withTimes = FShowTimes;
  const QString path = OnChooseSaveFile ? OnChooseSaveFile(this) : QString();
  if (path.isEmpty()) return;
  Application::Guard([&] { WriteLogFile(TShownLines(held, withTimes), path); });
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

void TLogView::ReportSelection() {
  if (!QAccessible::isActive()) return;
  const auto [from, to] = std::minmax(FAnchor, FCaret);
  QAccessibleTextSelectionEvent selected(this, Shown().OffsetOf(from), Shown().OffsetOf(to));
  QAccessible::updateAccessibility(&selected);
  QAccessibleTextCursorEvent moved(this, CaretPosition());
  QAccessible::updateAccessibility(&moved);
}

// ---- metrics and scrolling ----

void TLogView::UpdateMetrics() {
  const QFontMetrics metrics = fontMetrics();
  FLineSpacing = std::max(1, metrics.lineSpacing());
  FAscent = metrics.ascent();
  // The widest-line estimate is length times this; for a proportional font a wide letter
  // overstates, so the scroll range still reaches the end of every line.
  const QFontMetricsF exact(font());
  FCharWidth = exact.horizontalAdvance(u'M');
  // QFontInfo::fixedPitch() says no for some monospaced fonts (Noto Sans Mono); what
  // counts here is that a narrow and a wide letter advance alike.
  FFixedPitch = std::abs(exact.horizontalAdvance(u'i') - FCharWidth) < 1.0 / 128;
  FUniformChars.assign(UniformTableSize, 0);
}

int TLogView::FullRows() const { return std::max(1, viewport()->height() / FLineSpacing); }

int TLogView::ContentWidth() const {
  const int estimate = static_cast<int>(std::ceil(Shown().LongestLength() * FCharWidth));
  return Margin + std::max(estimate, MeasuredWidth()) + CaretWidth + Margin;
}

void TLogView::UpdateScrollRanges() {
  // One row more than there are lines: the caret's row after the last line end.
  const int rows = FStore.LineCount() + 1;
  const int fullRows = FullRows();
  QScrollBar* vertical = verticalScrollBar();
  vertical->setPageStep(fullRows);
  vertical->setRange(0, std::max(0, rows - fullRows));

  const int width = viewport()->width();
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setPageStep(std::max(1, width));
  horizontal->setSingleStep(std::max(1, static_cast<int>(std::lround(FCharWidth))));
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
  QScrollBar* vertical = verticalScrollBar();
  const bool atEnd = vertical->value() == vertical->maximum();
  UpdateScrollRanges();
  if (atEnd) vertical->setValue(vertical->maximum());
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

QString TLogView::Drawn(const QString& text) {
  // Qt ends the measure of a text at U+009C (its separator of length variants) though it
  // draws on, and draws U+00AD (the soft hyphen) as nothing. Measured and drawn as
  // U+009B (the same box) and U+2010, both stay in line and the byte 0xAD stays visible.
  constexpr QChar StringTerminator(0x9C);
  constexpr QChar SoftHyphen(0xAD);
  if (!text.contains(StringTerminator) && !text.contains(SoftHyphen)) return text;
  QString drawn = text;
  drawn.replace(StringTerminator, QChar(0x9B));
  drawn.replace(SoftHyphen, QChar(0x2010));
  return drawn;
}

bool TLogView::IsUniform(const QString& drawn) const {
  if (!FFixedPitch) return false;
  for (const QChar c : drawn) {
    const char16_t code = c.unicode();
    if (code >= UniformTableSize || !MayBeUniform(code)) return false;
    std::int8_t& known = FUniformChars[code];
    if (known == 0) {
      const qreal advance = QFontMetricsF(font()).horizontalAdvance(QString(c));
      known = std::abs(advance - FCharWidth) < 1.0 / 128 ? 1 : -1;
    }
    if (known < 0) return false;
  }
  return true;
}

int TLogView::ColumnX(int line, int column) const {
  if (line >= FStore.LineCount() || column <= 0) return 0;
  const QString drawn = Drawn(ShownLine(line));
  if (IsUniform(drawn)) return static_cast<int>(std::lround(column * FCharWidth));
  return fontMetrics().horizontalAdvance(InArrivalOrder(drawn), column + 1);
}

QRect TLogView::CharacterRect(TPosition at) const {
  const int left = Margin - horizontalScrollBar()->value();
  const int y = (at.Line - verticalScrollBar()->value()) * FLineSpacing;
  const int x0 = ColumnX(at.Line, at.Column);
  int width = CaretWidth;
  if (at.Column < Shown().LineLength(at.Line)) {
    const QChar c = ShownLine(at.Line)[at.Column];
    width = std::max(CaretWidth, ColumnX(at.Line, at.Column + (c.isHighSurrogate() ? 2 : 1)) - x0);
  }
  return {left + x0, y, width, FLineSpacing};
}

int TLogView::SnapColumn(int line, int column) const {
  if (line >= FStore.LineCount()) return 0;
  const QString text = ShownLine(line);
  column = std::clamp(column, 0, static_cast<int>(text.size()));
  if (column > 0 && column < text.size() && text[column].isLowSurrogate() &&
      text[column - 1].isHighSurrogate()) {
    --column;
  }
  return column;
}

TLogView::TPosition TLogView::PositionAt(const QPoint& point, bool toNearest) const {
  const int y = point.y();
  const int row = y >= 0 ? y / FLineSpacing : -((-y + FLineSpacing - 1) / FLineSpacing);
  const int line = verticalScrollBar()->value() + row;
  if (line < 0) return {0, 0};
  if (line >= FStore.LineCount()) return FStore.End();

  const QString text = Drawn(ShownLine(line));
  const int x = point.x() - Margin + horizontalScrollBar()->value();
  if (IsUniform(text)) {
    const qreal at = x / FCharWidth;
    const auto column = static_cast<int>(toNearest ? std::round(at) : std::floor(at));
    return {line, std::clamp(column, 0, static_cast<int>(text.size()))};
  }

  const QFontMetrics metrics = fontMetrics();
  const QString laid = InArrivalOrder(text);
  // The width of the first n characters, the override before them included.
  const auto prefix = [&](int n) { return metrics.horizontalAdvance(laid, n + 1); };
  // Prefix widths grow with the prefix, so the last column whose prefix ends at or before
  // x is found by halving; measuring prefixes keeps this right for any font.
  int low = 0;
  int high = static_cast<int>(text.size());
  while (low < high) {
    const int middle = low + (high - low + 1) / 2;
    if (prefix(middle) <= x) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  int column = low;
  if (toNearest && column < text.size()) {
    const int before = prefix(column);
    const int after = prefix(column + 1);
    if (after - x < x - before) ++column;
  }
  return {line, SnapColumn(line, column)};
}

TLogView::TPosition TLogView::Step(TPosition from, TMove move) const {
  const int lines = FStore.LineCount();
  const auto onLine = [&](int line) {
    line = std::clamp(line, 0, lines);
    return TPosition{line, SnapColumn(line, from.Column)};
  };
  switch (move) {
    case TMove::NextChar:
      if (from.Column < Shown().LineLength(from.Line)) {
        const QChar c = ShownLine(from.Line)[from.Column];
        return {from.Line, SnapColumn(from.Line, from.Column + (c.isHighSurrogate() ? 2 : 1))};
      }
      return from.Line < lines ? TPosition{from.Line + 1, 0} : from;
    case TMove::PreviousChar:
      if (from.Column > 0) return {from.Line, SnapColumn(from.Line, from.Column - 1)};
      return from.Line > 0 ? TPosition{from.Line - 1, Shown().LineLength(from.Line - 1)} : from;
    case TMove::NextLine:
      return onLine(from.Line + 1);
    case TMove::PreviousLine:
      return onLine(from.Line - 1);
    case TMove::NextPage:
      return onLine(from.Line + FullRows());
    case TMove::PreviousPage:
      return onLine(from.Line - FullRows());
    case TMove::StartOfLine:
      return {from.Line, 0};
    case TMove::EndOfLine:
      return {from.Line, Shown().LineLength(from.Line)};
    case TMove::StartOfText:
      return {0, 0};
    case TMove::EndOfText:
      return FStore.End();
  }
  return from;
}

void TLogView::SetCaret(TPosition caret, bool keepAnchor) {
  FCaret = caret;
  if (!keepAnchor) FAnchor = caret;
  viewport()->update();
  ReportSelection();
}

void TLogView::SelectWordAt(TPosition at) {
  if (at.Line >= FStore.LineCount() || Shown().LineLength(at.Line) == 0) {
    SetCaret(at, false);
    return;
  }
  const QString text = ShownLine(at.Line);
  const int length = static_cast<int>(text.size());
  const int under = std::min(at.Column, length - 1);
  const TCharClass kind = ClassOf(text[under]);
  int start = under;
  while (start > 0 && ClassOf(text[start - 1]) == kind) --start;
  int end = under + 1;
  while (end < length && ClassOf(text[end]) == kind) ++end;
  FAnchor = {at.Line, SnapColumn(at.Line, start)};
  SetCaret({at.Line, end}, true);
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
  EnsureVisible(FCaret);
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
  } else if (event->matches(QKeySequence::Save)) {
    SaveAs();
  } else if (IsRecordKey(event)) {
    if (Recording()) {
      StopRecording();
    } else {
      RecordToFile();
    }
  } else if (event->key() == Qt::Key_Escape && FindOpen()) {
    CloseFind();
  } else if (MoveForKey(event, &move, &extend)) {
    SetCaret(Step(FCaret, move), extend);
    EnsureVisible(FCaret);
  } else {
    // Typing changes nothing; other keys go on to the parent.
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

bool TLogView::event(QEvent* event) {
  // Keep Copy, Select All, Save and Record here when the window has actions bound to the same keys.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    TMove move{};
    bool extend = false;
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll) ||
        key->matches(QKeySequence::Save) || IsRecordKey(key) ||
        MoveForKey(key, &move, &extend)) {
      key->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void TLogView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu runs its own event loop and an append meanwhile clears the selection; copy
  // what was selected when the menu opened.
  const auto [from, to] = std::minmax(FAnchor, FCaret);
  const QString selected = Shown().TextBetween(from, to, u"\n");

  QMenu menu(this);
  QAction* copy = menu.addAction(tr("&Copy"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(!selected.isEmpty());
  connect(copy, &QAction::triggered, this,
          [selected] { QGuiApplication::clipboard()->setText(selected); });
  QAction* all = menu.addAction(tr("Select &All"));
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(FStore.LineCount() > 0);
  connect(all, &QAction::triggered, this, [this] { SelectAll(); });
  menu.addSeparator();
  QAction* save = menu.addAction(tr("&Save As..."));
  save->setShortcut(QKeySequence::Save);
  // The file dialog opens once the menu is gone.
  connect(save, &QAction::triggered, this, &TLogView::SaveAs, Qt::QueuedConnection);
  menu.addSeparator();
  QAction* find = menu.addAction(tr("&Find..."));
  find->setShortcut(QKeySequence::Find);
  connect(find, &QAction::triggered, this, &TLogView::OpenFind, Qt::QueuedConnection);
  QAction* times = menu.addAction(tr("Show &Times"));
  times->setCheckable(true);
  times->setChecked(FShowTimes);
  connect(times, &QAction::toggled, this, &TLogView::SetShowTimes);
  menu.addSeparator();
  // One key starts and stops; only the entry that applies takes it.
  QAction* record = menu.addAction(tr("&Record to File..."));
  record->setEnabled(!Recording());
  if (!Recording()) record->setShortcut(RecordKey);
  connect(record, &QAction::triggered, this, &TLogView::RecordToFile, Qt::QueuedConnection);
  QAction* stop = menu.addAction(tr("Sto&p Recording"));
  stop->setEnabled(Recording());
  if (Recording()) stop->setShortcut(RecordKey);
  connect(stop, &QAction::triggered, this, &TLogView::StopRecording);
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

void TLogView::PaintLine(QPainter& painter, int line, int y, int left, const QString& drawn,
                         bool uniform) const {
  // Of a line in uniform columns only the columns in view are drawn: a line can hold
  // 64K characters, and shaping all of them at each repaint would stall the view.
  QString shown = drawn;
  QPointF origin(left, y + FAscent);
  if (uniform) {
    const int scrolled = horizontalScrollBar()->value() - Margin;
    const int length = static_cast<int>(drawn.size());
    const int first =
        std::clamp(static_cast<int>(std::floor(scrolled / FCharWidth)) - 1, 0, length);
    const int last = std::clamp(
        static_cast<int>(std::ceil((scrolled + viewport()->width()) / FCharWidth)) + 1, first,
        length);
    shown = drawn.mid(first, last - first);
    origin.rx() += first * FCharWidth;
  }
  if (!uniform) shown = InArrivalOrder(shown);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(origin, shown);

  const auto [from, to] = std::minmax(FAnchor, FCaret);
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
  const QRect band(x0, y, x1 - x0, FLineSpacing);
  painter.fillRect(band, palette().brush(QPalette::Highlight));
  painter.save();
  painter.setClipRect(band, Qt::IntersectClip);
  painter.setPen(palette().color(QPalette::HighlightedText));
  painter.drawText(origin, shown);
  painter.restore();
}

void TLogView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), palette().brush(QPalette::Base));
  painter.setFont(font());
  painter.setLayoutDirection(Qt::LeftToRight);

  const int first = verticalScrollBar()->value();
  const int left = Margin - horizontalScrollBar()->value();
  const int rows = viewport()->height() / FLineSpacing + 1;
  const QFontMetrics metrics = fontMetrics();
  const bool marking = FindOpen() && !FSearch.Pattern().isEmpty();
  int widest = 0;
  std::uint64_t widestNumber = 0;
  for (int row = 0; row < rows && first + row < FStore.LineCount(); ++row) {
    const int line = first + row;
    const int y = row * FLineSpacing;
    if (y + FLineSpacing <= event->rect().top() || y > event->rect().bottom()) continue;
    const QString drawn = Drawn(ShownLine(line));
    const bool uniform = IsUniform(drawn);
    if (marking) PaintMatches(painter, line, y, left);
    PaintLine(painter, line, y, left, drawn, uniform);
    // A line in uniform columns is exactly as wide as the estimate; only other lines are
    // measured, and only those in view.
    if (!uniform) {
      const int width = metrics.horizontalAdvance(InArrivalOrder(drawn));
      if (width > widest) {
        widest = width;
        widestNumber = FStore.FirstNumber() + static_cast<std::uint64_t>(line);
      }
    }
  }

  if (hasFocus() && FCaret.Line >= first && FCaret.Line < first + rows) {
    const int x = left + ColumnX(FCaret.Line, FCaret.Column);
    painter.fillRect(x, (FCaret.Line - first) * FLineSpacing, CaretWidth, FLineSpacing,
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
      QMetaObject::invokeMethod(
          this,
          [this] {
            FRangesQueued = false;
            UpdateScrollRanges();
          },
          Qt::QueuedConnection);
    }
  }
}

}  // namespace vornapax::gui
