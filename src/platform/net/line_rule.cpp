#include "platform/net/line_rule.h"

#include <cstring>

namespace vornapax::net {

TLineScan ScanLine(std::string_view buffer, std::size_t maxLineLength) {
  // memchr must not see a null pointer, which an empty view may carry.
  const void* found = buffer.empty() ? nullptr : std::memchr(buffer.data(), '\n', buffer.size());
  if (found == nullptr) {
    // A line feed arriving later would stand at an index of at least buffer.size(),
    // so once the buffer is over the limit no line can come good any more.
    if (buffer.size() > maxLineLength) return {TLineResult::TooLong, 0, 0};
    return {TLineResult::NeedMore, 0, 0};
  }
  const auto lineFeed = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
  // The limit counts a carriage return before the line feed, although it is dropped.
  if (lineFeed > maxLineLength) return {TLineResult::TooLong, 0, 0};
  std::size_t length = lineFeed;
  if (length > 0 && buffer[length - 1] == '\r') --length;
  return {TLineResult::Good, length, lineFeed + 1};
}

}  // namespace vornapax::net
