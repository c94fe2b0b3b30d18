// The window that shows the bytes a received log line came as.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;

namespace vornapax::log {

/// A line's bytes as they came, its line end included: offset, hex and printable ASCII in
/// columns (HexDump), selectable and copyable as text; or, when the log no longer keeps
/// them, a note that says so. Esc or Close closes it.
class TByteView : public QDialog {
  Q_OBJECT

 public:
  /// title names the line; bytes null: they gave way.
  TByteView(QWidget* parent, const QString& title, const QByteArray* bytes);

  QString Summary() const;
  QPlainTextEdit* Dump() const { return FDump; }

 private:
  QLabel* FSummary;
  QPlainTextEdit* FDump;
};

}  // namespace vornapax::log
