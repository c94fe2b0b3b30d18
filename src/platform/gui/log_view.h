// The log control: a read-only, selectable view over a rolling store of lines.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <deque>

namespace vornapax::gui {

/// Shows lines of plain text without wrapping, scroll bars only when needed. The user
/// can select (mouse, Shift+keys, Ctrl+A) and copy (Ctrl+C, context menu) but not edit.
/// The store holds at most Capacity characters, each line end counting two; when an
/// append would not fit, the oldest whole lines give way, so an append never fails.
class TLogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int Capacity = 65536;

  explicit TLogView(QWidget* parent = nullptr);

  /// Appends one line (the text must hold no line break) and puts the caret, with an
  /// empty selection, at the end of the text. The repaint is coalesced by the event loop.
  void Append(const QString& line);

  /// The whole text: every line followed by CR LF.
  QString Text() const;
  int LineCount() const { return static_cast<int>(FLines.size()); }
  const QString& Line(int index) const { return FLines[static_cast<std::size_t>(index)]; }
  /// Characters held, each line end counting two.
  int CharCount() const { return FCharCount; }

  /// The caret as a character offset into Text().
  int CaretPosition() const;
  QString SelectedText() const;
  void SelectAll();
  void Copy() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The helper that builds this class adds its private members here.
  std::deque<QString> FLines;
  int FCharCount = 0;
};

}  // namespace vornapax::gui
