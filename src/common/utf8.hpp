#pragma once
// UTF-8 checks, decoding to and encoding from code points, the white-space trim and
// character-level cutting.
#include <string>
#include <string_view>

namespace pelmar {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Decodes `bytes` as UTF-8, putting U+FFFD in place of each ill-formed sequence.
std::string utf8_lossy(std::string_view bytes);

// The code points of `bytes`, U+FFFD in place of each ill-formed sequence (as utf8_lossy).
std::u32string utf8_code_points(std::string_view bytes);

// Appends the UTF-8 form of one code point; a surrogate or a value above U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// Removes leading and trailing Unicode white space from UTF-8 text.
std::string_view trim_unicode_space(std::string_view text) noexcept;

// Character-level counting and cutting; an ill-formed sequence counts as one character.
size_t utf8_char_count(std::string_view text) noexcept;
std::string_view utf8_first_chars(std::string_view text, size_t n) noexcept;
std::string_view utf8_last_chars(std::string_view text, size_t n) noexcept;
// The longest beginning of `text` at most `max_bytes` long that ends between two characters.
std::string_view utf8_prefix_within_bytes(std::string_view text, size_t max_bytes) noexcept;

}  // namespace pelmar
