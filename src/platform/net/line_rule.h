// The rule that cuts received bytes into lines. Pure: it only looks at a buffer.
#pragma once

#include <cstddef>
#include <string_view>

namespace vornapax::net {

/// At most this many bytes may precede the line feed, a carriage return included.
inline constexpr std::size_t MaxLineLength = 16384;

enum class TLineResult {
  Good,      ///< a whole line is at the front of the buffer
  NeedMore,  ///< no line feed yet, and the limit is not exceeded
  TooLong,   ///< more than the limit before a line feed, or waiting without one
};

struct TLineScan {
  TLineResult Result;
  std::size_t LineLength;  ///< bytes of the line itself, without CR LF (Good only)
  std::size_t Consumed;    ///< bytes to remove from the buffer, the line end included (Good only)
};

/// Looks for the first line in buffer: LF ends a line, one CR right before the LF is
/// dropped, any other CR stays, and a lone CR ends nothing.
TLineScan ScanLine(std::string_view buffer, std::size_t maxLineLength = MaxLineLength);

}  // namespace vornapax::net
