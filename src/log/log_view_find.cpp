// The log view's find bar, the highlight of what it finds, and the times column.
#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <algorithm>

#include "log/find_bar.h"
#include "log/log_view.h"

namespace vornapax::gui {

namespace {

// Matches in view show in the selection's colour, faded into the background, so that
// the text stays readable in any palette and the selected match stands out.
QColor MatchColour(const QPalette& palette) {
  // Each channel goes two fifths of the way from background to highlight: a base of 1.0 and a
  // highlight of 0.2 give 1.0 + (0.2 - 1.0) * 0.4 = 0.68.
  const QColor mark = palette.color(QPalette::Highlight);
  const QColor base = palette.color(QPalette::Base);
  constexpr float Share = 0.4F;
  return QColor::fromRgbF(base.redF() + (mark.redF() - base.redF()) * Share,
                          base.greenF() + (mark.greenF() - base.greenF()) * Share,
                          base.blueF() + (mark.blueF() - base.blueF()) * Share);
}

}  // namespace

void TLogView::SetUpFind() {
  FFindBar = new TFindBar(this);
  FFindBar->hide();
  connect(FFindBar, &TFindBar::PatternChanged, this, &TLogView::FindAsTyped);
  connect(FFindBar, &TFindBar::NextAsked, this, [this] { FindNext(true); });
  connect(FFindBar, &TFindBar::PreviousAsked, this, [this] { FindNext(false); });
  connect(FFindBar, &TFindBar::CloseAsked, this, &TLogView::CloseFind);
  // Anywhere in the window, as long as the view is shown.
  const struct {
    QKeySequence Key;
    void (TLogView::*Run)();
  } keys[] = {
      {QKeySequence(QKeySequence::Find), &TLogView::OpenFind},
      {QKeySequence(Qt::Key_F3), nullptr},
      {QKeySequence(Qt::SHIFT | Qt::Key_F3), nullptr},
  };
  for (const auto& key : keys) {
    auto* shortcut = new QShortcut(key.Key, this);
    shortcut->setContext(Qt::WindowShortcut);
    // The F3 keys carry no member pointer because FindNext takes a direction, which Run's type has
    // no room for. Their direction is worked out here and captured by value.
    if (key.Run) {
      connect(shortcut, &QShortcut::activated, this, key.Run);
    } else {
      const bool forward = key.Key == QKeySequence(Qt::Key_F3);
      connect(shortcut, &QShortcut::activated, this, [this, forward] { FindNext(forward); });
    }
  }
}

// isHidden() tells whether the bar itself was hidden, so it still counts as open while the window
// around it is not on screen. Before SetUpFind there is no bar and the answer is false.
bool TLogView::FindOpen() const { return FFindBar && !FFindBar->isHidden(); }

void TLogView::PlaceFindBar() {
  if (!FindOpen()) return;
  const QRect area = viewport()->geometry();
  // The bar fills the margin below the text. QRect::bottom() is the last row inside: a viewport of
  // 300 rows from 0 has bottom 299, so the bar starts at 300.
  FFindBar->setGeometry(area.left(), area.bottom() + 1, area.width(),
                        FFindBar->sizeHint().height());
}

void TLogView::OpenFind() {
  if (!FindOpen()) {
    FFindBar->show();
    // The bar takes its room from the text area; the view's own geometry stays.
    setViewportMargins(0, 0, 0, FFindBar->sizeHint().height());
    // Comes after show() and the margin: PlaceFindBar does nothing for a hidden bar, and it reads
    // the viewport as the margin has left it.
    PlaceFindBar();
    FSearch.SetPattern(FFindBar->Pattern(), FFindBar->Sensitivity());
    UpdateFindCount();
    viewport()->update();
  }
  // Done for an open bar too, so that pressing the key again lets new typing replace the old text.
  FFindBar->Field()->setFocus(Qt::ShortcutFocusReason);
  FFindBar->Field()->selectAll();
}

void TLogView::CloseFind() {
  if (!FindOpen()) return;
  FFindBar->hide();
  FFindBar->ShowNote({});
  setViewportMargins(0, 0, 0, 0);
  setFocus(Qt::OtherFocusReason);
  viewport()->update();
}

void TLogView::UpdateFindCount() {
  // The search must be brought up to the lines shown now before its count is read.
  FSearch.Update(Shown());
  FFindBar->ShowCount(FSearch.MatchingLines());
}

void TLogView::FindAsTyped() {
  FSearch.SetPattern(FFindBar->Pattern(), FFindBar->Sensitivity());
  UpdateFindCount();
  viewport()->update();
  if (FSearch.Pattern().isEmpty()) {
    FFindBar->ShowNote({});
    return;
  }
  // From the start of the selection: a longer text that still matches keeps its place.
  const TPosition from = FCaret.Selection().first;
  // Searching from the selection's end instead would leave the current match and jump ahead with
  // every letter typed.
  ShowMatch(FSearch.Find(Shown(), from, true), true);
}

bool TLogView::FindNext(bool forward) {
  // With the bar closed, OpenFind takes over the text still in its field and the search goes on.
  // With no text there, the user is left in the field and the result is false.
  if (!FindOpen() || FSearch.Pattern().isEmpty()) {
    OpenFind();
    if (FSearch.Pattern().isEmpty()) return false;
  }
  UpdateFindCount();
  // Forward starts at the selection's end and backward at its start, so the match selected now is
  // passed over. With nothing selected both are the caret.
  const auto [from, to] = FCaret.Selection();
  const std::optional<TLogSearch::TMatch> match =
      FSearch.Find(Shown(), forward ? to : from, forward);
  ShowMatch(match, forward);
  return match.has_value();
}

void TLogView::ShowMatch(const std::optional<TLogSearch::TMatch>& match, bool forward) {
  if (!match) {
    // The selection shrinks to its start rather than its end, so the next search as typed begins
    // from the same place.
    const TPosition at = FCaret.Selection().first;
    Select(at, at);
    FFindBar->ShowNote(tr("Not found"));
    return;
  }
  Select(match->From, match->To);
  EnsureVisible(match->From);
  FFindBar->ShowNote(!match->Wrapped ? QString()
                     : forward       ? tr("Wrapped to the top")
                                     : tr("Wrapped to the bottom"));
}

void TLogView::PaintMatches(QPainter& painter, int line, int y, int left) const {
  const int length = static_cast<int>(FSearch.Pattern().size());
  const QColor colour = MatchColour(palette());
  const int width = viewport()->width();
  for (const int column : FSearch.MatchesInLine(Shown(), line)) {
    const int x0 = left + ColumnX(line, column);
    // Stopping here relies on MatchesInLine giving its columns in ascending order.
    if (x0 >= width) break;
    const int x1 = left + ColumnX(line, column + length);
    // A match wholly left of the viewport is skipped, one partly scrolled out is still painted: x0
    // = -10 and x1 = 10 fill 20 pixels, of which 10 show.
    if (x1 > 0) painter.fillRect(x0, y, x1 - x0, FGeometry.LineSpacing(), colour);
  }
}

void TLogView::SetShowTimes(bool show) {
  if (show == FShowTimes) return;
  // Taken before FShowTimes changes, since the accessible removal below must give the length of
  // the text as it was.
  const int oldCharCount = Shown().CharCount();
  // The caret and the selection stay on the characters they were on.
  const int shift = show ? TShownLines::TimesLength : -TShownLines::TimesLength;
  FCaret.ShiftColumns(shift, FStore.LineCount());
  FShowTimes = show;
  // The width measured so far belongs to lines with the old columns, so it is dropped before the
  // scroll ranges are worked out again.
  FMeasuredWidth = 0;
  UpdateScrollRanges();
  if (FindOpen()) UpdateFindCount();
  viewport()->update();
  ReportTextReplaced(oldCharCount);
}

void TLogView::ReportTextReplaced(int oldCharCount) {
  const TShownLines shown = Shown();
  // Kept up to date even with accessibility off, because a change of columns changes both totals
  // for the whole life of the log.
  FToldDropped = shown.DroppedChars();
  FToldAppended = shown.AppendedChars();
  if (!QAccessible::isActive()) return;
  if (oldCharCount > 0) {
    // The old text can no longer be built at this point, only its length is known, so blanks of
    // that length stand for it.
    QAccessibleTextRemoveEvent removed(this, 0, QString(oldCharCount, u' '));
    QAccessible::updateAccessibility(&removed);
  }
  if (shown.CharCount() > 0) {
    QAccessibleTextInsertEvent inserted(this, 0, shown.Text());
    QAccessible::updateAccessibility(&inserted);
  }
  // Comes last, so that the selection's offsets refer to the text just announced as inserted.
  ReportSelection();
}

}  // namespace vornapax::gui
