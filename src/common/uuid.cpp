/*
 * Makes a version 4 UUID by drawing 16 random bytes, overwriting the version and variant bits and
 * printing the result as hex.
 */
#include "common/uuid.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace pelmar {

std::string uuid_v4() {
  std::array<std::uint8_t, 16> bytes;
  arc4random_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // The top two bits become 10, so this byte's first digit is 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace pelmar
