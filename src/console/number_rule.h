// The number rule of the port command: a signed 32-bit conversion. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vornapax::console {

/// Leading spaces, an optional sign, then decimal (within the signed 32-bit range) or
/// hexadecimal after "$", "x", "X", "0x" or "0X" (up to 32 bits read as signed);
/// nothing may follow the last digit. No value when the word is not a number.
std::optional<std::int32_t> ParseInteger(std::string_view word);

}  // namespace vornapax::console
