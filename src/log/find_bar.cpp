/*
 * Builds the find bar and turns what the user does in it into signals; the search itself is left
 * to whoever is connected. A change of text or letter case emits PatternChanged without arguments,
 * and the receiver reads Pattern() and Sensitivity() for the current values. Results come back
 * through ShowCount, ShowNote and ShowNarrowing, which only set labels and visibility. The
 * visibility of the "Show All" button doubles as the bar's record of whether the log is narrowed,
 * and decides what Esc asks for.
 */
#include "log/find_bar.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <initializer_list>

namespace vornapax::log {

// The children are created in the order the header declares the members, and Qt's default Tab
// order follows creation. Moving a member there therefore moves its control in the Tab order. Each
// child has the bar as its parent, which deletes it.
TFindBar::TFindBar(QWidget* parent)
    : QWidget(parent),
      FField(new QLineEdit(this)),
      FPrevious(new QToolButton(this)),
      FNext(new QToolButton(this)),
      FMatchCase(new QCheckBox(tr("Match &case"), this)),
      FOnlyMatching(new QCheckBox(tr("&Only matching"), this)),
      FCount(new QLabel(this)),
      FNote(new QLabel(this)),
      FNarrowing(new QLabel(this)),
      FShowAll(new QToolButton(this)),
      FClose(new QToolButton(this)) {
  setObjectName(QStringLiteral("FindBar"));
  // A child widget does not paint its own background by default; without this, what lies behind
  // the bar would show between the controls.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* label = new QLabel(tr("&Find:"), this);
  label->setObjectName(QStringLiteral("FindLabel"));
  // The buddy makes the label's mnemonic, Alt+F, move the focus to the field.
  label->setBuddy(FField);
  FField->setObjectName(QStringLiteral("FindField"));
  FField->setClearButtonEnabled(true);
  FPrevious->setObjectName(QStringLiteral("FindPrevious"));
  FPrevious->setArrowType(Qt::UpArrow);
  FPrevious->setAutoRaise(true);
  FPrevious->setToolTip(tr("Previous match (Shift+F3)"));
  FNext->setObjectName(QStringLiteral("FindNext"));
  FNext->setArrowType(Qt::DownArrow);
  FNext->setAutoRaise(true);
  FNext->setToolTip(tr("Next match (F3)"));
  FMatchCase->setObjectName(QStringLiteral("FindMatchCase"));
  FOnlyMatching->setObjectName(QStringLiteral("FindOnlyMatching"));
  FNarrowing->setObjectName(QStringLiteral("FindNarrowing"));
  // Hidden until ShowNarrowing gets a text, as is the button below, so that Esc closes a fresh bar
  // at once.
  FNarrowing->hide();
  // It gives way first where the bar is narrow: the close button stays in view.
  FNarrowing->setMinimumWidth(1);
  FShowAll->setObjectName(QStringLiteral("FindShowAll"));
  FShowAll->setText(tr("Show &All"));
  FShowAll->setToolTip(tr("Show every line of the log again (Esc)"));
  FShowAll->hide();
  FCount->setObjectName(QStringLiteral("FindCount"));
  FNote->setObjectName(QStringLiteral("FindNote"));
  FClose->setObjectName(QStringLiteral("FindClose"));
  FClose->setText(QStringLiteral("\u00D7"));
  FClose->setAutoRaise(true);
  FClose->setToolTip(tr("Close the find bar (Esc)"));
  // Tab goes from the field through the buttons and the toggle, Space presses them.
  for (QToolButton* button : {FPrevious, FNext, FShowAll, FClose}) {
    // Focus by Tab alone means that a mouse click on a button does not take the focus from the
    // field, and typing can go on there.
    button->setFocusPolicy(Qt::TabFocus);
  }

  // Two rows: the controls, and under the field what was found and what the log shows,
  // so that the field keeps its width however long those texts grow, and the count and
  // the note stand apart.
  auto* rows = new QGridLayout(this);
  rows->setContentsMargins(4, 2, 2, 2);
  rows->setHorizontalSpacing(4);
  rows->setVerticalSpacing(0);
  int column = 0;
  for (QWidget* control : std::initializer_list<QWidget*>{label, FField, FPrevious, FNext,
                                                          FMatchCase, FOnlyMatching, FClose}) {
    rows->addWidget(control, 0, column++);
  }
  // Column 1 holds the field, after the label in column 0; it takes all the spare width.
  rows->setColumnStretch(1, 1);
  auto* found = new QHBoxLayout;
  found->addWidget(FCount);
  found->addSpacing(FoundSpacing);
  found->addWidget(FNote);
  // The stretch keeps the count and the note at the left and pushes the narrowing text and its
  // button to the right edge.
  found->addStretch(1);
  found->addWidget(FNarrowing);
  found->addWidget(FShowAll);
  // Starts under the field, in row 1 and column 1; the column span of -1 reaches to the grid's
  // right edge.
  rows->addLayout(found, 1, 1, 1, -1);
  FField->setMinimumWidth(120);
  // Needed once here, since changeEvent calls it again only when the font changes.
  KeepFoundRow();

  // What assistive technology tells of the bar.
  setAccessibleName(tr("Find in the log"));
  setAccessibleDescription(tr("Finds text in the log; Esc closes it"));
  label->setAccessibleDescription(tr("The caption of the find field"));
  FField->setAccessibleName(tr("Find"));
  FField->setAccessibleDescription(
      tr("The text to find in the log; Enter or F3 finds the next match, Shift+Enter or "
         "Shift+F3 the previous one"));
  FPrevious->setAccessibleName(tr("Previous match"));
  FPrevious->setAccessibleDescription(tr("Selects the previous match; Shift+F3"));
  FNext->setAccessibleName(tr("Next match"));
  FNext->setAccessibleDescription(tr("Selects the next match; F3"));
  FMatchCase->setAccessibleDescription(tr("Finds only text in the same letter case"));
  FOnlyMatching->setAccessibleName(tr("Only matching lines"));
  FOnlyMatching->setToolTip(tr("Show only the lines that hold the text (Alt+O)"));
  FOnlyMatching->setAccessibleDescription(
      tr("Shows only the lines of the log that hold the text, new ones as they come"));
  FNarrowing->setAccessibleDescription(tr("Which lines of the log are shown, and how many"));
  FShowAll->setAccessibleName(tr("Show all lines"));
  FShowAll->setAccessibleDescription(tr("Shows every line of the log again; Esc"));
  FCount->setAccessibleDescription(tr("How many lines of the log hold the text"));
  FNote->setAccessibleDescription(
      tr("Whether the last find went on from the other end of the log"));
  FClose->setAccessibleName(tr("Close the find bar"));
  FClose->setAccessibleDescription(tr("Closes the find bar; Esc"));

  // textChanged, unlike textEdited, also fires when the program sets the text, so a pattern put
  // into the field by code is announced like a typed one.
  connect(FField, &QLineEdit::textChanged, this, &TFindBar::PatternChanged);
  connect(FMatchCase, &QCheckBox::toggled, this, &TFindBar::PatternChanged);
  connect(FPrevious, &QToolButton::clicked, this, &TFindBar::PreviousAsked);
  connect(FNext, &QToolButton::clicked, this, &TFindBar::NextAsked);
  connect(FClose, &QToolButton::clicked, this, &TFindBar::CloseAsked);
  connect(FOnlyMatching, &QCheckBox::toggled, this, &TFindBar::OnlyMatchingToggled);
  connect(FShowAll, &QToolButton::clicked, this, &TFindBar::ShowAllAsked);
}

QString TFindBar::Pattern() const { return FField->text(); }

Qt::CaseSensitivity TFindBar::Sensitivity() const {
  return FMatchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

// The count is judged against the text in the field now, so call this after the pattern has
// changed: with an empty field the label goes blank whatever the number. Otherwise 0 gives "No
// line matches", 1 the singular and 5 "5 lines match".
void TFindBar::ShowCount(int matchingLines) {
  QString text;
  if (!Pattern().isEmpty()) {
    text = matchingLines == 0   ? tr("No line matches")
           : matchingLines == 1 ? tr("1 line matches")
                                : tr("%1 lines match").arg(matchingLines);
  }
  if (FCount->text() != text) FCount->setText(text);
}

void TFindBar::ShowNote(const QString& note) {
  if (FNote->text() != note) FNote->setText(note);
}

// The text and the button come and go together. keyPressEvent reads the button's hidden state, so
// an empty text here also turns Esc back into the key that closes the bar.
void TFindBar::ShowNarrowing(const QString& text) {
  if (FNarrowing->text() != text) FNarrowing->setText(text);
  FNarrowing->setHidden(text.isEmpty());
  FShowAll->setHidden(text.isEmpty());
}

void TFindBar::KeepFoundRow() {
  // The row of what was found keeps its height while it is empty, so that the bar, and
  // the log above it, do not move as the texts come and go; the button in it is no
  // taller than its text.
  const int line = fontMetrics().height();
  FCount->setMinimumHeight(line);
  FNote->setMinimumHeight(line);
  FShowAll->setFixedHeight(line);
}

void TFindBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The heights are pixels measured from the font at one moment and would go stale with a new
  // font. The base class handles the event first.
  if (event->type() == QEvent::FontChange) KeepFoundRow();
}

QString TFindBar::CountText() const { return FCount->text(); }
QString TFindBar::NoteText() const { return FNote->text(); }
QString TFindBar::NarrowingText() const { return FNarrowing->text(); }

// Gets the keys pressed in the bar itself and those its focused child ignored, such as Enter,
// which a line edit passes on.
void TFindBar::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool back = event->modifiers().testFlag(Qt::ShiftModifier);
  // Key_Return is the main key and Key_Enter the one on the keypad.
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F3) {
    if (back) {
      emit PreviousAsked();
    } else {
      emit NextAsked();
    }
  } else if (key == Qt::Key_Escape && !FShowAll->isHidden()) {
    // Emits only: the bar stays narrowed until the receiver calls ShowNarrowing with an empty
    // text. After that a second Esc reaches the branch below and closes.
    emit ShowAllAsked();
  } else if (key == Qt::Key_Escape) {
    emit CloseAsked();
  }
  // Keys the field and the toggle leave alone do not reach the log behind the bar.
  event->accept();
}

}  // namespace vornapax::log
