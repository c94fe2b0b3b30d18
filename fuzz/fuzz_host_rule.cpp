// The probe client's host rule on arbitrary bytes: it never reads past the input, and
// it answers an address exactly for a dotted quad of decimal numbers 0 to 255 (one to
// three digits each) or for "localhost" in any letter case, checked against a slow
// reference written independently here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/tcp_client.h"

namespace {

std::optional<std::uint32_t> Reference(const std::string& text) {
  std::string lower;
  for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  bool quad = parts.size() == 4;
  std::uint32_t address = 0;
  for (const std::string& part : parts) {
    if (!quad) break;
    if (part.empty() || part.size() > 3) {
      quad = false;
      break;
    }
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') {
        quad = false;
        break;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) quad = false;
    address = (address << 8) | value;
  }
  if (quad) return address;
  if (lower == "localhost") return 0x7F000001u;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The rule gets a view of exactly the input bytes, so a read past them is caught.
  const std::optional<std::uint32_t> got =
      vornapax::net::HostRuleAddress(std::string_view(reinterpret_cast<const char*>(data), size));
  if (got != Reference(text)) std::abort();
  return 0;
}
