// How a failed check shows a QString: its text in quotes, as UTF-8.
#pragma once

#include <QString>

#include <ostream>

// Where QString is, so that the test framework finds it.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
