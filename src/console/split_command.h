// Splitting a command line into words. Pure: bytes in, words out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornapax::console {

/// Removes every leading and trailing byte 0 to 32.
std::string TrimCommandLine(std::string_view line);

/// The words of line: bytes 1 to 32 separate words, a double quote opens a quoted
/// word in which a doubled quote stands for one, and an unclosed quote takes the rest
/// of the line. Every byte above 32 (UTF-8 included) is an ordinary word byte.
std::vector<std::string> SplitWords(std::string_view line);

}  // namespace vornapax::console
