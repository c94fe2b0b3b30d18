/*
 * Fills a dialog once, in its constructor, from one line's bytes: a summary label gives their
 * number and line end, and HexDump's rows go into a read-only text field. A null pointer leads to
 * the other branch, where the summary says the bytes are gone and the dump is hidden.
 */
#include "log/byte_view.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "log/line_bytes.h"

namespace vornapax::log {

namespace {

// CR LF is tested first because such bytes also end in LF. A lone CR at the end counts as no line
// end.
QString LineEndOf(const QByteArray& bytes) {
  if (bytes.endsWith("\r\n")) return TByteView::tr("ends in CR LF");
  if (bytes.endsWith('\n')) return TByteView::tr("ends in LF");
  return TByteView::tr("has no line end");
}

}  // namespace

TByteView::TByteView(QWidget* parent, const QString& title, const QByteArray* bytes)
    : QDialog(parent), FSummary(new QLabel(this)), FDump(new QPlainTextEdit(this)) {
  setObjectName(QStringLiteral("ByteView"));
  // Closing deletes the window, so a pointer to it must not be used afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr("Bytes of %1").arg(title));
  FSummary->setObjectName(QStringLiteral("ByteSummary"));
  FSummary->setWordWrap(true);
  FDump->setObjectName(QStringLiteral("ByteDump"));
  FDump->setReadOnly(true);
  FDump->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  FDump->setLineWrapMode(QPlainTextEdit::NoWrap);
  FDump->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  if (bytes != nullptr) {
    const qsizetype size = bytes->size();
    FSummary->setText(
        (size == 1 ? tr("1 byte as it came") : tr("%1 bytes as they came").arg(size)) +
        tr("; the line %1.").arg(LineEndOf(*bytes)));
    FDump->setPlainText(HexDump(*bytes));
  } else {
    FSummary->setText(tr("The bytes of this line are no longer kept: of the received lines, the "
                         "log keeps the newest %1 bytes.")
                          .arg(TLineBytes::Bound));
    FDump->hide();
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* column = new QVBoxLayout(this);
  column->addWidget(FSummary);
  column->addWidget(FDump, 1);
  column->addWidget(buttons);
  // A full dump row takes 78 characters: 9 for the offset and its space, 48 for sixteen bytes, 1
  // for the gap, 3 before the ASCII, 16 for it and 1 after. 80 leaves a little room.
  const int width = FDump->fontMetrics().horizontalAdvance(QString(80, u'0'));
  resize(width, 320);

  setAccessibleName(windowTitle());
  FSummary->setAccessibleName(tr("About the bytes"));
  FDump->setAccessibleName(tr("The bytes"));
  FDump->setAccessibleDescription(
      tr("Each row: the offset, sixteen bytes in hex, and those that are printable ASCII as "
         "themselves"));
  FDump->setFocus();
}

QString TByteView::Summary() const { return FSummary->text(); }

}  // namespace vornapax::log
