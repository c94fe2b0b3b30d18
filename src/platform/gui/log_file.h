// The log written to a file, on the user's request.
#pragma once

#include <QString>

#include "platform/gui/shown_lines.h"

namespace vornapax::gui {

/// Writes the lines as shown to path as UTF-8, each followed by LF. They go into a temporary file
/// in the same folder that takes the place of path only once it is complete, so a
/// failure leaves neither part of a file nor a changed one behind. A failure throws
/// std::runtime_error naming the file and the system's reason.
void WriteLogFile(const TShownLines& lines, const QString& path);

}  // namespace vornapax::gui
