// The log written to a file, on the user's request.
#pragma once

#include <QString>

namespace vornapax::gui {

class TLineStore;

/// Writes the lines to path as UTF-8, each followed by LF. They go into a temporary file
/// in the same folder that takes the place of path only once it is complete, so a
/// failure leaves neither part of a file nor a changed one behind. A failure throws
/// std::runtime_error naming the file and the system's reason.
void WriteLogFile(const TLineStore& lines, const QString& path);

}  // namespace vornapax::gui
