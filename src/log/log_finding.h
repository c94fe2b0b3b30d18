// Finding text in the log: the find bar's side of TLogSearch.
#pragma once

#include <QObject>
#include <optional>

#include "log/log_search.h"

namespace vornapax::log {

class TFindBar;
class TLogView;

/// The find bar at the bottom of a log view and what it finds: Open (the view's Ctrl+F),
/// Next (F3, Shift+F3: the next and the previous match), and its count follows the
/// appends.
class TLogFinding : public QObject {
  Q_OBJECT

 public:
  /// Puts the bar, hidden, into view.
  explicit TLogFinding(TLogView& view);

  /// Opens the bar (or gives its field the focus again) with its text selected.
  void Open();
  /// Opens the bar without giving it the focus.
  void Reveal();
  /// Closes the bar and gives the focus to the log.
  void Close();
  bool IsOpen() const;
  TFindBar* Bar() const { return FBar; }
  const TLogSearch& Search() const { return FSearch; }
  /// Whether the matches in view are to be highlighted.
  bool Marking() const { return IsOpen() && !FSearch.Pattern().isEmpty(); }
  /// Selects the next (forward) or previous match of the bar's text, from the selection,
  /// going on from the other end past the last (the first) one; opens the bar if need be.
  /// False when no line holds the text.
  bool Next(bool forward);

  /// Counts the matches again, in the lines appended since, or all of them when the
  /// shown text changed.
  void UpdateCount();

 private:
  void FindAsTyped();
  void ShowMatch(const std::optional<TLogSearch::TMatch>& match, bool forward);

  TLogView& FView;
  TFindBar* FBar;
  TLogSearch FSearch;
};

}  // namespace vornapax::log
