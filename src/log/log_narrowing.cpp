/*
 * Narrows the log view to one connection's lines or to those holding the find bar's text; turning
 * either on clears the other. A change runs inside the view's Renarrow, where the state is set and
 * the filter rebuilt from the store. The find bar's box is kept in step with its signals blocked,
 * and the bar is then told the resulting line count.
 */
#include "log/log_narrowing.h"

#include <QCheckBox>
#include <QSignalBlocker>

#include "log/find_bar.h"
#include "log/log_view.h"
#include "platform/gui/application.h"

namespace vornapax::log {

TLogNarrowing::TLogNarrowing(TLogView& view, TFindBar& bar) : FView(view), FBar(bar) {
  gui::Application::Connect(&bar, &TFindBar::OnlyMatchingToggled, this,
                            [this](bool on) { ToMatching(on); });
  gui::Application::Connect(&bar, &TFindBar::ShowAllAsked, this, [this] { ShowAll(); });
}

void TLogNarrowing::ToConnection(int line) {
  const TShownLines shown = FView.Shown();
  if (line < 0 || line >= shown.LineCount()) return;
  const std::uint64_t connection = FView.Store().Connection(shown.StoreIndex(line));
  if (connection == 0 || connection == FConnection) return;
  // The line asked about is the one kept in view, with the selection if it holds it.
  const auto [from, to] = FView.Selection();
  if (line < from.Line || line > to.Line) FView.Select({line, 0}, {line, 0});
  FView.Finding().Reveal();
  FView.Renarrow([&] {
    FConnection = connection;
    FMatching = false;
    Rebuild();
  });
  const QSignalBlocker quiet(FBar.OnlyMatching());
  FBar.OnlyMatching()->setChecked(false);
  ShowState();
}

void TLogNarrowing::ToMatching(bool on) {
  if (on != FBar.OnlyMatching()->isChecked()) {
    const QSignalBlocker quiet(FBar.OnlyMatching());
    FBar.OnlyMatching()->setChecked(on);
  }
  if (on == FMatching) return;
  if (on) FView.Finding().Reveal();
  FView.Renarrow([&] {
    FMatching = on;
    if (on) FConnection = 0;
    // Refresh does nothing while matching is off, so the pattern may be stale here; it must be set
    // before Rebuild, whose IsOn check reads it.
    FSearch.SetPattern(FBar.Pattern(), FBar.Sensitivity());
    Rebuild();
  });
  ShowState();
}

void TLogNarrowing::ShowAll() {
  if (FConnection == 0 && !FMatching) return;
  const auto all = [this] {
    FConnection = 0;
    FMatching = false;
    FFilter.Clear();
  };
  // Matching with an empty text hides nothing, so the state is cleared without renarrowing the
  // view.
  if (IsOn()) {
    FView.Renarrow(all);
  } else {
    all();
  }
  const QSignalBlocker quiet(FBar.OnlyMatching());
  FBar.OnlyMatching()->setChecked(false);
  ShowState();
}

void TLogNarrowing::Refresh() {
  if (!FMatching) return;
  const auto again = [this] {
    FSearch.SetPattern(FBar.Pattern(), FBar.Sensitivity());
    Rebuild();
  };
  // With an empty text before and after, every line was shown and still is.
  if (IsOn() || !FBar.Pattern().isEmpty()) {
    FView.Renarrow(again);
  } else {
    again();
  }
  ShowState();
}

void TLogNarrowing::Rebuild() {
  FFilter.Clear();
  Follow();
}

void TLogNarrowing::Follow() {
  if (!IsOn()) return;
  const TLineStore& store = FView.Store();
  if (FConnection != 0) {
    FFilter.Follow(store, [&](int index) { return store.Connection(index) == FConnection; });
    return;
  }
  // Built without the filter, so a store index serves as the line number, and text in the shown
  // time and peer columns can match too.
  const TShownLines all(store, FView.ShowTimes(), FView.ShowPeers());
  FFilter.Follow(store, [&](int index) { return FSearch.Holds(all, index); });
}

void TLogNarrowing::ShowState() {
  if (!IsOn()) {
    FBar.ShowNarrowing({});
    return;
  }
  const int count = FFilter.LineCount();
  const QString lines = count == 0   ? tr("no lines")
                        : count == 1 ? tr("1 line")
                                     : tr("%1 lines").arg(count);
  FBar.ShowNarrowing(FConnection != 0 ? tr("Only #%1: %2").arg(QString::number(FConnection), lines)
                                      : tr("Only matching: %1").arg(lines));
}

}  // namespace vornapax::log
