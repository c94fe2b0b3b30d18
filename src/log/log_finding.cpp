/*
 * Runs the log's text search from the find bar: the bar's signals lead to a search over the view's
 * shown lines, and the result comes back as a selection, a count and a note. The view's selection
 * is the only record of where the search stands, so moving it by other means moves the next search
 * too. The pattern has to reach the search before the count or a match is asked for.
 */
#include "log/log_finding.h"

#include <QLineEdit>

#include "log/find_bar.h"
#include "log/log_view.h"
#include "platform/gui/application.h"

namespace vornapax::log {

TLogFinding::TLogFinding(TLogView& view) : FView(view), FBar(new TFindBar(&view)) {
  FBar->hide();
  gui::Application::Connect(FBar, &TFindBar::PatternChanged, this, [this] { FindAsTyped(); });
  gui::Application::Connect(FBar, &TFindBar::NextAsked, this, [this] { Next(true); });
  gui::Application::Connect(FBar, &TFindBar::PreviousAsked, this, [this] { Next(false); });
  gui::Application::Connect(FBar, &TFindBar::CloseAsked, this, [this] { Close(); });
}

// Asks for the bar's own hidden flag, not isVisible(), which would also be false while a parent
// window is hidden.
bool TLogFinding::IsOpen() const { return !FBar->isHidden(); }

void TLogFinding::Reveal() {
  if (IsOpen()) return;
  FBar->show();
  FView.PlaceFindBar();
  FSearch.SetPattern(FBar->Pattern(), FBar->Sensitivity());
  UpdateCount();
  FView.viewport()->update();
}

void TLogFinding::Open() {
  Reveal();
  FBar->Field()->setFocus(Qt::ShortcutFocusReason);
  FBar->Field()->selectAll();
}

void TLogFinding::Close() {
  if (!IsOpen()) return;
  FView.Narrowing().ShowAll();
  FBar->hide();
  FBar->ShowNote({});
  FView.PlaceFindBar();
  FView.setFocus(Qt::OtherFocusReason);
  FView.viewport()->update();
}

void TLogFinding::UpdateCount() {
  FSearch.Update(FView.Shown());
  FBar->ShowCount(FSearch.MatchingLines());
}

void TLogFinding::FindAsTyped() {
  FView.Narrowing().Refresh();
  FSearch.SetPattern(FBar->Pattern(), FBar->Sensitivity());
  UpdateCount();
  FView.viewport()->update();
  if (FSearch.Pattern().isEmpty()) {
    FBar->ShowNote({});
    return;
  }
  // From the start of the selection: a longer text that still matches keeps its place.
  const TLogView::TPosition from = FView.Selection().first;
  ShowMatch(FSearch.Find(FView.Shown(), from, true), true);
}

bool TLogFinding::Next(bool forward) {
  // Closing keeps the pattern in the search, so an empty pattern alone would not tell that the bar
  // is closed.
  if (!IsOpen() || FSearch.Pattern().isEmpty()) {
    Open();
    if (FSearch.Pattern().isEmpty()) return false;
  }
  UpdateCount();
  const auto [from, to] = FView.Selection();
  // With columns 4 to 7 selected, forward starts at 7 and backward at 4, so neither starts on the
  // near side of the current match.
  const std::optional<TLogSearch::TMatch> match =
      FSearch.Find(FView.Shown(), forward ? to : from, forward);
  ShowMatch(match, forward);
  return match.has_value();
}

void TLogFinding::ShowMatch(const std::optional<TLogSearch::TMatch>& match, bool forward) {
  if (!match) {
    const TLogView::TPosition at = FView.Selection().first;
    // Collapsing to the start lets the next typed search begin at the same place.
    FView.Select(at, at);
    FBar->ShowNote(tr("Not found"));
    return;
  }
  FView.Select(match->From, match->To);
  FView.EnsureVisible(match->From);
  FBar->ShowNote(!match->Wrapped ? QString()
                 : forward       ? tr("Wrapped to the top")
                                 : tr("Wrapped to the bottom"));
}

}  // namespace vornapax::log
