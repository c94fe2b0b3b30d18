// The log's find bar: the text to find, the letter case toggle and what was found.
#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace vornapax::log {

/// A row of controls that asks for a text to find, with a toggle to show only the lines
/// that hold it, and under it how many lines hold it, a note, and what the log is narrowed
/// to. Its keys: Enter or F3 asks for the next match, Shift+Enter or Shift+F3 for the
/// previous one, Esc to show all lines while the log is narrowed and else to close; other
/// keys stay in the bar. It finds nothing itself.
class TFindBar : public QWidget {
  Q_OBJECT

 public:
  /// Pixels between the count and the note.
  static constexpr int FoundSpacing = 16;

  explicit TFindBar(QWidget* parent = nullptr);

  QLineEdit* Field() const { return FField; }
  QCheckBox* MatchCase() const { return FMatchCase; }
  QCheckBox* OnlyMatching() const { return FOnlyMatching; }
  QToolButton* ShowAllButton() const { return FShowAll; }
  QToolButton* PreviousButton() const { return FPrevious; }
  QToolButton* NextButton() const { return FNext; }
  QToolButton* CloseButton() const { return FClose; }
  QString Pattern() const;
  Qt::CaseSensitivity Sensitivity() const;

  /// Shows how many lines hold the text (nothing for an empty text) and a note such as
  /// "Wrapped to the top" (empty: none).
  void ShowCount(int matchingLines);
  void ShowNote(const QString& note);
  QString CountText() const;
  QString NoteText() const;
  /// Shows what the log is narrowed to, with "Show All Lines"; empty: not narrowed.
  void ShowNarrowing(const QString& text);
  QString NarrowingText() const;

 signals:
  void PatternChanged();  // the text or the letter case toggle
  void NextAsked();
  void PreviousAsked();
  void CloseAsked();
  void OnlyMatchingToggled(bool on);
  void ShowAllAsked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void KeepFoundRow();

  QLineEdit* FField;
  QToolButton* FPrevious;
  QToolButton* FNext;
  QCheckBox* FMatchCase;
  QCheckBox* FOnlyMatching;
  QLabel* FCount;
  QLabel* FNote;
  QLabel* FNarrowing;
  QToolButton* FShowAll;
  QToolButton* FClose;
};

}  // namespace vornapax::log
