/*
 * Decodes UTF-8 one sequence at a time and builds validation, replacement, trimming, counting and
 * cutting on that single step, so they agree on where a character starts and how much a malformed
 * piece covers. The forward walks advance by a good sequence or by an ill-formed prefix of at
 * least one byte, so they end on any input. Functions that return a view point into the caller's
 * text, which must outlive the result. Encoding a code point goes the other way and does not use
 * the decoder.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace pelmar {
namespace {

// Length of the well-formed sequence at text[i], or 0 with `bad` set to the length of the
// maximal ill-formed prefix (at least 1) that one U+FFFD replaces.
size_t sequence_length(std::string_view text, size_t i, size_t& bad, char32_t* out = nullptr) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    if (out) *out = b0;
    return 1;
  }
  size_t need;
  // Range allowed for the second byte: four lead bytes narrow it below, while later bytes keep 80
  // to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 followed by less than A0 would be an overlong form of a value below U+0800; ED followed
    // by more than 9F would be a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would pass
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) {
      // E2 82 at the end of the text gives 2 here, so the cut-off pair counts as one piece.
      bad = k;
      return 0;
    }
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte stays outside the piece: in E2 41 only E2 is bad, and 41 is read next
      // as a letter.
      bad = k;
      return 0;
    }
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (out) *out = cp;
  return need + 1;
}

// Calls `good(start, length, code point)` for each well-formed sequence and `bad()` for each
// ill-formed piece that one U+FFFD replaces, in text order.
template <class Good, class Bad>
void for_each_sequence(std::string_view text, Good&& good, Bad&& bad) {
  size_t i = 0, bad_length = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t n = sequence_length(text, i, bad_length, &cp);
    if (n == 0) {
      bad();
      i += bad_length;
    } else {
      good(i, n, cp);
      i += n;
    }
  }
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Bytes of the character at text[i]: its sequence, or the ill-formed prefix that counts as one.
size_t char_length(std::string_view text, size_t i) {
  size_t bad = 0;
  size_t n = sequence_length(text, i, bad);
  return n ? n : bad;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  size_t i = 0, bad = 0;
  while (i < text.size()) {
    size_t n = sequence_length(text, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: one bad byte can become three bytes of U+FFFD.
  out.reserve(bytes.size());
  for_each_sequence(
      bytes, [&](size_t i, size_t n, char32_t) { out.append(bytes.substr(i, n)); },
      [&] { out += "\xEF\xBF\xBD"; });
  return out;
}

std::u32string utf8_code_points(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for_each_sequence(
      bytes, [&](size_t, size_t, char32_t cp) { out.push_back(cp); }, [&] { out.push_back(U'\uFFFD'); });
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
  // Leading: decode forwards.
  size_t start = 0, bad = 0;
  while (start < text.size()) {
    char32_t cp = 0;
    size_t n = sequence_length(text, start, bad, &cp);
    // An ill-formed piece counts as text and stops the trim.
    if (n == 0 || !is_space(cp)) break;
    start += n;
  }
  // Trailing: step back over continuation bytes to each code point's start.
  size_t end = text.size();
  while (end > start) {
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    char32_t cp = 0;
    size_t n = sequence_length(text, begin, bad, &cp);
    // The sequence must fill the whole stretch stepped over. E3 80 80 (U+3000) does and is cut; 20
    // 80 does not, so a stray continuation byte protects the space before it.
    if (n != end - begin || !is_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

size_t utf8_char_count(std::string_view text) noexcept {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += char_length(text, i)) ++count;
  return count;
}

std::string_view utf8_first_chars(std::string_view text, size_t n) noexcept {
  size_t i = 0;
  for (; i < text.size() && n > 0; --n) i += char_length(text, i);
  return text.substr(0, i);
}

std::string_view utf8_last_chars(std::string_view text, size_t n) noexcept {
  // Characters are counted from the front because the extent of an ill-formed piece is defined by
  // reading forwards, so this takes two passes.
  const size_t total = utf8_char_count(text);
  if (n >= total) return text;
  size_t i = 0;
  for (size_t skip = total - n; skip > 0; --skip) i += char_length(text, i);
  return text.substr(i);
}

std::string_view utf8_prefix_within_bytes(std::string_view text, size_t max_bytes) noexcept {
  size_t end = 0;
  while (end < text.size()) {
    // A character ending exactly at the limit is kept; "a" plus a three-byte character with a
    // limit of 3 yields just "a".
    const size_t next = end + char_length(text, end);
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace pelmar
