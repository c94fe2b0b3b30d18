#include "log/find_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace vornapax::gui {

TFindBar::TFindBar(QWidget* parent)
    : QWidget(parent),
      FField(new QLineEdit(this)),
      FPrevious(new QToolButton(this)),
      FNext(new QToolButton(this)),
      FMatchCase(new QCheckBox(tr("Match &case"), this)),
      FOnlyMatching(new QCheckBox(tr("&Only matching lines"), this)),
      FCount(new QLabel(this)),
      FNote(new QLabel(this)),
      FNarrowing(new QLabel(this)),
      FShowAll(new QToolButton(this)),
      FClose(new QToolButton(this)) {
  setObjectName(QStringLiteral("FindBar"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* label = new QLabel(tr("&Find:"), this);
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
  FNarrowing->hide();
  FShowAll->setObjectName(QStringLiteral("FindShowAll"));
  FShowAll->setText(tr("Show &All Lines"));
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
    button->setFocusPolicy(Qt::TabFocus);
  }

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 2, 2);
  row->setSpacing(4);
  row->addWidget(label);
  row->addWidget(FField, 1);
  row->addWidget(FPrevious);
  row->addWidget(FNext);
  row->addWidget(FMatchCase);
  row->addWidget(FOnlyMatching);
  row->addWidget(FCount);
  row->addWidget(FNote);
  row->addWidget(FNarrowing);
  row->addWidget(FShowAll);
  row->addStretch(0);
  row->addWidget(FClose);
  FField->setMinimumWidth(120);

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

void TFindBar::ShowNarrowing(const QString& text) {
  if (FNarrowing->text() != text) FNarrowing->setText(text);
  FNarrowing->setHidden(text.isEmpty());
  FShowAll->setHidden(text.isEmpty());
}

QString TFindBar::CountText() const { return FCount->text(); }
QString TFindBar::NoteText() const { return FNote->text(); }
QString TFindBar::NarrowingText() const { return FNarrowing->text(); }

void TFindBar::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool back = event->modifiers().testFlag(Qt::ShiftModifier);
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F3) {
    if (back) {
      emit PreviousAsked();
    } else {
      emit NextAsked();
    }
  } else if (key == Qt::Key_Escape && !FShowAll->isHidden()) {
    emit ShowAllAsked();
  } else if (key == Qt::Key_Escape) {
    emit CloseAsked();
  }
  // Keys the field and the toggle leave alone do not reach the log behind the bar.
  event->accept();
}

}  // namespace vornapax::gui
