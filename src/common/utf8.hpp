#pragma once
// UTF-8 checks and the white-space trim used when reading text files.
#include <string>
#include <string_view>

namespace pelmar {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Decodes `bytes` as UTF-8, putting U+FFFD in place of each ill-formed sequence.
std::string utf8_lossy(std::string_view bytes);

// Removes leading and trailing Unicode white space from UTF-8 text.
std::string_view trim_unicode_space(std::string_view text) noexcept;

}  // namespace pelmar
