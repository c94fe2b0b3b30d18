// Feeds bytes to a reader's buffer in chunks and takes lines off it with ScanLine,
// checking every answer against where the first line feed of the buffer is, and that
// the lines taken add up to the bytes received.
//
// Input: byte 0 chooses the chunking (see TChunking), byte 1 the line limit (255: the
// program's own limit, else 0 to 63, so that the limit is reached with short inputs);
// the rest is what arrives on the wire.
#include "platform/net/line_rule.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vornapax::net::ScanLine;
using vornapax::net::TLineResult;
using vornapax::net::TLineScan;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Chunk sizes: bit 7 of the choice draws them from a small generator instead of using
// one size throughout, bit 6 makes them whole quarter kilobytes rather than bytes.
class TChunking {
 public:
  explicit TChunking(std::uint8_t choice)
      : FState(choice), FVarying((choice & 0x80u) != 0), FUnit((choice & 0x40u) != 0 ? 256u : 1u) {}

  std::size_t Next() {
    if (FVarying) FState = FState * 1103515245u + 12345u;
    const std::uint32_t bits = FVarying ? FState >> 16 : FState;
    return ((bits & 0x3Fu) + 1u) * FUnit;
  }

 private:
  std::uint32_t FState;
  bool FVarying;
  std::size_t FUnit;
};

// What the rule must answer, decided from where the first line feed is.
TLineResult Expected(std::string_view buffer, std::size_t limit) {
  const std::size_t lineFeed = buffer.find('\n');
  if (lineFeed != std::string_view::npos)
    return lineFeed > limit ? TLineResult::TooLong : TLineResult::Good;
  return buffer.size() > limit ? TLineResult::TooLong : TLineResult::NeedMore;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  TChunking chunking(data[0]);
  const std::size_t limit = data[1] == 0xFF ? vornapax::net::MaxLineLength : data[1] & 0x3Fu;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::string buffer;   // what the reader holds: bytes received, lines not yet taken
  std::string rebuilt;  // the lines taken, each with the line end it had
  // The rule sees the buffer copied to the very end of an allocation of the input's
  // size, so that a read past its end lands in the allocator's red zone rather than in
  // the string's spare capacity.
  std::vector<char> window(wire.size());
  std::size_t fed = 0;
  while (fed < wire.size()) {
    const std::size_t chunk = std::min(chunking.Next(), wire.size() - fed);
    buffer.append(wire.substr(fed, chunk));
    fed += chunk;
    char* const copy = window.data() + window.size() - buffer.size();
    std::memcpy(copy, buffer.data(), buffer.size());
    std::size_t taken = 0;
    for (;;) {
      const std::string_view rest(copy + taken, buffer.size() - taken);
      const TLineScan scan = ScanLine(rest, limit);
      Check(scan.Result == Expected(rest, limit));
      if (scan.Result == TLineResult::TooLong) return 0;  // the reader drops the peer
      if (scan.Result == TLineResult::NeedMore) break;

      Check(scan.LineLength <= limit);
      Check(scan.Consumed <= rest.size());
      Check(scan.Consumed == scan.LineLength + 1 || scan.Consumed == scan.LineLength + 2);
      const std::string_view line = rest.substr(0, scan.LineLength);
      const std::string_view ending = rest.substr(scan.LineLength, scan.Consumed - scan.LineLength);
      Check(line.find('\n') == std::string_view::npos);
      Check(ending == "\n" || ending == "\r\n");
      // A CR right before the LF belongs to the line end, never to the line.
      Check(ending == "\r\n" || line.empty() || line.back() != '\r');
      rebuilt.append(line);
      rebuilt.append(ending);
      taken += scan.Consumed;
    }
    buffer.erase(0, taken);
  }
  // Lines and line ends taken, then what still waits, are exactly the bytes that came.
  Check(rebuilt.size() + buffer.size() == wire.size());
  Check(wire.substr(0, rebuilt.size()) == rebuilt);
  Check(wire.substr(rebuilt.size()) == buffer);
  return 0;
}
