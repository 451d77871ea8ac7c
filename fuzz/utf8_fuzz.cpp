// The UTF-8 helpers: validity, the lossy decoder, code points, the white-space trim and character cutting.
#include "common/utf8.hpp"
#include "fuzz_contract.hpp"

using namespace pelmar;

// Checks the helpers against each other on one input, valid or not: the lossy decoding serves as
// the reference for the code points, and the character count for the cuts from either end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    const bool valid = is_valid_utf8(text);
    const std::string lossy = utf8_lossy(text);
    fuzz::require(is_valid_utf8(lossy), "the lossy decoding is valid UTF-8");
    if (valid) fuzz::require(lossy == text, "valid text decodes to itself");
    std::string encoded;
    // Taken from the raw text, so malformed bytes must be replaced here just as utf8_lossy
    // replaces them.
    for (char32_t point : utf8_code_points(text)) append_utf8(encoded, point);
    fuzz::require(encoded == lossy, "the code points encode to the lossy decoding");
    const auto trimmed = trim_unicode_space(text);
    fuzz::require(text.find(trimmed) != std::string_view::npos, "the trim is a piece of the text");
    if (valid) fuzz::require(is_valid_utf8(trimmed), "trimming valid text keeps it valid");
    const std::size_t chars = utf8_char_count(text);
    fuzz::require(chars <= text.size(), "no more characters than bytes");
    // Ranges from 0 to one more than there are characters, so 3 characters give 0 to 4 and a cut
    // may ask for too many.
    const std::size_t n = size ? data[0] % (chars + 2) : 0;
    const auto first = utf8_first_chars(text, n), last = utf8_last_chars(text, n);
    fuzz::require(text.starts_with(first) && text.ends_with(last), "cuts are the text's own ends");
    fuzz::require(utf8_char_count(first) == std::min(n, chars), "the first n characters are n characters");
    fuzz::require(utf8_char_count(last) == std::min(n, chars), "the last n characters are n characters");
    // Here n is a limit in bytes, and lossy is cut because its characters are known to be whole.
    const auto prefix = utf8_prefix_within_bytes(lossy, n);
    fuzz::require(prefix.size() <= n && is_valid_utf8(prefix), "a byte-bounded prefix ends between characters");
  });
  return 0;
}
