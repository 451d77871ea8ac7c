#pragma once
// UTF-8 text helpers: character-level counting, cutting and Unicode white-space trimming.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelmar::text {

bool is_valid_utf8(std::string_view text);
// Number of Unicode scalar values; invalid bytes count one each.
std::size_t char_count(std::string_view text);
// The first / last n characters.
std::string_view first_chars(std::string_view text, std::size_t n);
std::string_view last_chars(std::string_view text, std::size_t n);
// The longest beginning of text at most max_bytes long that ends between two characters.
std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes);
// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim(std::string_view text);
// Replaces malformed sequences with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace pelmar::text
