/*
 * Builds the whole text in memory, then writes it through a QSaveFile, with each failing step
 * ending in the same exception.
 */
#include "platform/gui/log_file.h"

#include <QByteArray>
#include <QDir>
#include <QSaveFile>
#include <stdexcept>

namespace vornapax::gui {

void WriteLogFile(const TShownLines& lines, const QString& path) {
  QByteArray bytes;
  // A starting size: non-ASCII characters take more bytes and the array grows.
  bytes.reserve(lines.CharCount());
  QString shown;
  for (int i = 0; i < lines.LineCount(); ++i) {
    lines.LineInto(i, shown);
    bytes += shown.toUtf8();
    bytes += '\n';
  }

  QSaveFile file(path);
  const auto fail = [&] {
    // The file's destructor removes the temporary file.
    throw std::runtime_error(QStringLiteral("Could not save the log to \"%1\": %2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString())
                                 .toStdString());
  };
  if (!file.open(QIODevice::WriteOnly)) fail();
  if (file.write(bytes) != bytes.size()) fail();
  // Puts the file in place; buffered write errors can surface here.
  if (!file.commit()) fail();
}

}  // namespace vornapax::gui
