// The probe client's host rule on arbitrary bytes: it never reads past the input; it
// answers an IPv4 address exactly for a dotted quad of decimal numbers 0 to 255 (one to
// three digits each) or for "localhost" in any letter case, and an IPv6 address exactly
// for the text forms of RFC 4291 with an optional zone, optionally in brackets; never
// both. Checked against slow references written independently here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/tcp_client.h"

namespace {

// The parts of text between the separators: one more than there are separators.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::optional<std::uint32_t> Reference(const std::string& text) {
  std::string lower;
  for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  const std::vector<std::string> parts = Split(text, '.');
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

struct TV6 {
  std::array<std::uint8_t, 16> Bytes{};
  std::string Zone;
};

std::vector<std::string> SplitAtColons(const std::string& text) {
  if (text.empty()) return {};
  return Split(text, ':');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// One to four hexadecimal digits.
std::optional<std::uint16_t> Group(const std::string& text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (HexValue(c) < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(HexValue(c));
  }
  return static_cast<std::uint16_t>(value);
}

/// Four decimal numbers 0..255 joined by dots, without leading zeros: two groups.
std::optional<std::vector<std::uint16_t>> Quad(const std::string& text) {
  const std::vector<std::string> parts = Split(text, '.');
  if (parts.size() != 4) return std::nullopt;
  std::uint32_t address = 0;
  for (const std::string& part : parts) {
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
  }
  return std::vector<std::uint16_t>{static_cast<std::uint16_t>(address >> 16),
                                    static_cast<std::uint16_t>(address & 0xFFFF)};
}

/// The groups of one side of "::" (or of a whole address without it); a dotted quad
/// may stand only last, and only where the address ends.
std::optional<std::vector<std::uint16_t>> Groups(const std::string& text, bool endsAddress) {
  std::vector<std::uint16_t> groups;
  const std::vector<std::string> parts = SplitAtColons(text);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].find('.') != std::string::npos) {
      if (i + 1 != parts.size() || !endsAddress) return std::nullopt;
      const auto quad = Quad(parts[i]);
      if (!quad) return std::nullopt;
      groups.insert(groups.end(), quad->begin(), quad->end());
    } else {
      const auto group = Group(parts[i]);
      if (!group) return std::nullopt;
      groups.push_back(*group);
    }
  }
  return groups;
}

std::optional<TV6> ReferenceV6(std::string text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  TV6 literal;
  const std::size_t percent = text.find('%');
  if (percent != std::string::npos) {
    literal.Zone = text.substr(percent + 1);
    text.resize(percent);
    if (literal.Zone.empty() || literal.Zone.find('\0') != std::string::npos) return std::nullopt;
  }
  std::vector<std::uint16_t> groups;
  const std::size_t run = text.find("::");
  if (run == std::string::npos) {
    const auto all = Groups(text, true);
    if (!all || all->size() != 8) return std::nullopt;
    groups = *all;
  } else {
    const std::string head = text.substr(0, run);
    const std::string tail = text.substr(run + 2);
    if (tail.find("::") != std::string::npos) return std::nullopt;
    const auto before = Groups(head, false);
    const auto after = Groups(tail, true);
    // "::" stands for one zero group at least.
    if (!before || !after || before->size() + after->size() > 7) return std::nullopt;
    groups = *before;
    groups.resize(8 - after->size(), 0);
    groups.insert(groups.end(), after->begin(), after->end());
  }
  for (std::size_t i = 0; i < 8; ++i) {
    literal.Bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    literal.Bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return literal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The rule gets a view of exactly the input bytes, so a read past them is caught.
  const std::optional<std::uint32_t> got =
      vornapax::net::HostRuleAddress(std::string_view(reinterpret_cast<const char*>(data), size));
  if (got != Reference(text)) std::abort();
  const std::optional<vornapax::net::TIPv6Literal> v6 =
      vornapax::net::HostRuleIPv6(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::optional<TV6> expected = ReferenceV6(text);
  if (v6.has_value() != expected.has_value()) std::abort();
  if (v6 && (v6->Bytes != expected->Bytes || v6->Zone != expected->Zone)) std::abort();
  if (got && v6) std::abort();
  return 0;
}
