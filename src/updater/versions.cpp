/*
 * Turns dotted version texts into numbers and compares two of them, number by number from the
 * left.
 */
#include "updater/versions.hpp"

#include <limits>
#include <optional>

namespace pelmar::updater {
namespace {

std::optional<std::uint32_t> read_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the piece is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::uint32_t> parse_version(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  for (;;) {
    auto dot = text.find('.');
    // An unreadable piece shifts the later ones forward: "v1.2.3" gives 2, 3.
    if (auto n = read_piece(text.substr(0, dot))) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

bool version_newer(std::string_view first, std::string_view second) {
  auto a = parse_version(first);
  auto b = parse_version(second);
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint32_t x = i < a.size() ? a[i] : 0;
    std::uint32_t y = i < b.size() ? b[i] : 0;
    // The first difference decides: "1.10.0" is newer than "1.9.9" because 10 > 9, while "1.2" and
    // "1.2.0" are equal.
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace pelmar::updater
