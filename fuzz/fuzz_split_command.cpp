// Splits arbitrary bytes into command words, as they are and after trimming, and hands
// every word to the number rule.
#include "console/number_rule.h"
#include "console/split_command.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vornapax::console::ParseInteger;
using vornapax::console::SplitWords;
using vornapax::console::TrimCommandLine;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsDelimiter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

void CheckWords(std::string_view line) {
  const std::vector<std::string> words = SplitWords(line);
  Check(words.size() <= line.size() + 1);

  const bool quoted = line.find('"') != std::string_view::npos;
  std::size_t wordBytes = 0;
  for (const std::string& word : words) {
    wordBytes += word.size();
    if (!quoted)
      for (char c : word) Check(!IsDelimiter(c));
    // Words only ever lose bytes of the line (delimiters and quotes), never gain any.
    Check(wordBytes <= line.size());
    static_cast<void>(ParseInteger(word));
  }
  // Without quotes, the words are the line with its delimiters taken out.
  if (!quoted) {
    std::string kept;
    for (char c : line)
      if (!IsDelimiter(c)) kept += c;
    std::string joined;
    for (const std::string& word : words) joined += word;
    Check(joined == kept);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckWords(line);

  const std::string trimmed = TrimCommandLine(line);
  Check(trimmed.size() <= line.size());
  Check(line.find(trimmed) != std::string_view::npos);
  Check(trimmed.empty() || (static_cast<unsigned char>(trimmed.front()) > 32 &&
                            static_cast<unsigned char>(trimmed.back()) > 32));
  // The trim is exact: a view of exactly the trimmed bytes lets ASan see overreads.
  const std::vector<char> exact(trimmed.begin(), trimmed.end());
  CheckWords(std::string_view(exact.data(), exact.size()));
  return 0;
}
