// Narrowing the log to one connection's lines or to the lines that hold the find text.
#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QString>
#include <cstdint>

#include "log/line_filter.h"
#include "log/log_search.h"

namespace vornapax::log {

class TFindBar;
class TLogView;

/// Which of the log's lines the view shows: all of them (at start), those of one
/// connection ("Only This Connection" in the menu, Ctrl+Shift+O on the caret's line), or
/// those that hold the find bar's text (its "Only matching"). Narrowed, the view
/// shows those lines alone, new ones as they come, and the find bar, open while the log is
/// narrowed, says what to and how many lines; Esc or "Show All Lines" shows every line
/// again. The caret stays on its line of the store through every change, or goes to the
/// next line shown. It is a view: the store, Save As and a recording are the whole log's;
/// a selection, and so a copy, holds the lines shown.
class TLogNarrowing : public QObject {
  Q_OBJECT

 public:
  static constexpr QKeyCombination ConnectionKey{Qt::ControlModifier | Qt::ShiftModifier,
                                                 Qt::Key_O};

  TLogNarrowing(TLogView& view, TFindBar& bar);

  /// Whether only some lines are shown; the lines shown, while they are.
  bool IsOn() const { return FConnection != 0 || (FMatching && !FSearch.Pattern().isEmpty()); }
  const TLineFilter* Filter() const { return IsOn() ? &FFilter : nullptr; }
  /// The connection shown alone, 0 for none.
  std::uint64_t Connection() const { return FConnection; }

  /// Shows only the lines of the connection of a shown line (a line of the window's own,
  /// of no connection, changes nothing) and opens the find bar, without its focus.
  void ToConnection(int line);
  /// Shows only the lines that hold the find bar's text (with an empty text, all of
  /// them), or all again.
  void ToMatching(bool on);
  void ShowAll();
  /// The find bar's text or letter case, or the columns shown, changed: the lines that
  /// hold the text are looked for again.
  void Refresh();
  /// Takes the lines appended to the store since, and forgets those that gave way; the
  /// view calls it with every append.
  void Follow();
  /// Tells the find bar what the log is narrowed to and how many lines it shows.
  void ShowState();

 private:
  // Starts the filter over on the store as it is.
  void Rebuild();

  TLogView& FView;
  TFindBar& FBar;
  std::uint64_t FConnection = 0;
  bool FMatching = false;
  // The find bar's text, looked for in each line as the view shows it without narrowing.
  TLogSearch FSearch;
  TLineFilter FFilter;
};

}  // namespace vornapax::log
