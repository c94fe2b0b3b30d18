// What ShowBytes costs per line, on the connection's thread, against Qt's own conversions
// of the same bytes measured in the same run (read the ratios, not the nanoseconds):
//   bench_show_bytes [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>

#include <QString>
#include <string>

#include "log/show_bytes.h"

namespace {

using vornapax::log::ShowBytes;

// Lines as the listener logs them, its "[INCAME:]" prefix included.
const std::string RequestLine = "[INCAME:]GET /index.html HTTP/1.1";
const std::string HeaderLine =
    "[INCAME:]User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
const std::string LongAscii = "[INCAME:]" + std::string(16383, 'a');
// A tab makes every byte after it go through the loop instead of the bulk conversion.
const std::string TabbedAscii = "[INCAME:]\t" + std::string(80, 'a');
// Letters with accents, valid UTF-8: every character goes through the character checks.
const std::string Accented =
    "[INCAME:]Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln, caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
    "e";

void BmShowBytes(benchmark::State& state, const std::string& line) {
  for (auto _ : state) benchmark::DoNotOptimize(ShowBytes(line));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void BmFromLatin1(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void BmFromUtf8(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

BENCHMARK_CAPTURE(BmShowBytes, request_line, RequestLine);
BENCHMARK_CAPTURE(BmFromLatin1, request_line, RequestLine);
BENCHMARK_CAPTURE(BmShowBytes, header_line, HeaderLine);
BENCHMARK_CAPTURE(BmFromLatin1, header_line, HeaderLine);
BENCHMARK_CAPTURE(BmShowBytes, ascii_16k, LongAscii);
BENCHMARK_CAPTURE(BmFromLatin1, ascii_16k, LongAscii);
BENCHMARK_CAPTURE(BmShowBytes, ascii_after_a_tab, TabbedAscii);
BENCHMARK_CAPTURE(BmFromLatin1, ascii_after_a_tab, TabbedAscii);
BENCHMARK_CAPTURE(BmShowBytes, accented_utf8, Accented);
BENCHMARK_CAPTURE(BmFromUtf8, accented_utf8, Accented);

}  // namespace

BENCHMARK_MAIN();
