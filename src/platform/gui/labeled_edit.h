// A one-line edit with a label bound above it, whose key events reach the form.
#pragma once

#include <QLineEdit>
#include <functional>

class QLabel;
class QTimer;

namespace vornapax::gui {

/// The character that Enter produces.
inline constexpr char CharReturn = 13;

class TLabeledEdit : public QLineEdit {
  Q_OBJECT

 public:
  /// The label is made in parent, beside the edit, so that it can stand above it.
  explicit TLabeledEdit(QWidget* parent);

  /// Places the edit, and the label LabelSpacing pixels above it.
  void SetBounds(int left, int top, int width, int height);
  QLabel* EditLabel() const { return FLabel; }
  static constexpr int LabelSpacing = 3;

  /// Called before the edit's own handling of a key: Key is Qt's key code (Qt::Key_Up
  /// for the Up arrow). Qt gives a character key the character's own code, so no
  /// other numbering may be compared with it: "&" is 38, the Up arrow's number elsewhere.
  /// A handler only looks: every key goes on to the edit's own handling as it came.
  std::function<void(int Key, Qt::KeyboardModifiers Shift)> OnKeyDown;
  /// Called for a typed character (CharReturn for Enter), after OnKeyDown.
  std::function<void(char Key)> OnKeyPress;

  /// The cursor blinks as the desktop says, but only for this long after the last key,
  /// click or focus change; then it stays on, as many desktops do (blinking that goes on
  /// for more than five seconds is a known burden for some readers), and a window left
  /// alone is not woken twice a second for it.
  static constexpr int BlinkTimeoutMs = 5000;
  /// Another time than BlinkTimeoutMs, for a test that cannot wait five seconds.
  void SetBlinkTimeoutMs(int ms);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BlinkAgain();

  QLabel* FLabel;
  QTimer* FBlinkTimeout;
  int FFlashTime;  // the desktop's blink period, as it was when the cursor last blinked
};

}  // namespace vornapax::gui
