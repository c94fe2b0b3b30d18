/*
 * Cuts a typed line into words: trimming takes blanks and control bytes off both ends, and
 * splitting walks the line with one index, taking a quoted or a plain word and then skipping the
 * delimiters after it.
 */
#include "console/split_command.h"

namespace vornapax::console {

namespace {

constexpr char Quote = '"';

// Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 could be negative, count as
// at most 32 and be trimmed away.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

// NUL is not among the delimiters: inside a line it is an ordinary word byte.
bool IsDelimiter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

}  // namespace

std::string TrimCommandLine(std::string_view line) {
  std::size_t first = 0;
  std::size_t last = line.size();
  while (first < last && IsBlankOrControl(line[first])) ++first;
  while (last > first && IsBlankOrControl(line[last - 1])) --last;
  return std::string(line.substr(first, last - first));
}

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  const std::size_t size = line.size();
  std::size_t at = 0;
  const auto skipDelimiters = [&] {
    while (at < size && IsDelimiter(line[at])) ++at;
  };

  skipDelimiters();
  while (at < size) {
    std::string word;
    if (line[at] == Quote) {
      ++at;
      while (at < size) {
        if (line[at] == Quote) {
          // The pair adds one quote and the word goes on: "a""b" gives a"b.
          if (at + 1 < size && line[at + 1] == Quote) {
            word += Quote;
            at += 2;
            continue;
          }
          ++at;  // the closing quote; whatever follows it starts the next word
          break;
        }
        word += line[at];
        ++at;
      }
    } else {
      // A quote inside a plain word is an ordinary byte: a"b c" gives the two words a"b and c".
      const std::size_t start = at;
      while (at < size && !IsDelimiter(line[at])) ++at;
      word.assign(line.substr(start, at - start));
    }
    words.push_back(std::move(word));
    skipDelimiters();
  }
  return words;
}

}  // namespace vornapax::console
