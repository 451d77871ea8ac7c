/*
 * Measures, cuts, trims and repairs UTF-8 text by characters rather than bytes. Everything rests
 * on one check that gives the length of the well-formed sequence at a position, or 0. The counting
 * and cutting functions treat a malformed byte as one character, so they always advance and accept
 * any input. Functions that return a view point into the caller's text, which must outlive the
 * result.
 */
#include "common/text.hpp"

namespace pelmar::text {
namespace {

// Length of the well-formed UTF-8 sequence at text[i], 0 when it is malformed.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  // char may be signed; without the cast, bytes from 0x80 up could turn negative and fail the
  // comparisons.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t len = 0;
  // Smallest code point that needs this length. C0 80 decodes to 0, below 0x80, so the overlong
  // form is refused.
  char32_t min = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// len must be the non-zero result of sequence_length at the same i; nothing is checked again here.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Step over one character (a malformed byte counts as one).
std::size_t step(std::string_view text, std::size_t i) {
  const auto len = sequence_length(text, i);
  return len ? len : 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto len = sequence_length(text, i);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += step(text, i)) ++count;
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (; i < text.size() && n > 0; --n) i += step(text, i);
  return text.substr(0, i);
}

std::string_view last_chars(std::string_view text, std::size_t n) {
  const auto total = char_count(text);
  if (n >= total) return text;
  std::size_t i = 0;
  // Character borders are found from the front, so the surplus is skipped: for "abcde" and n = 2,
  // three steps leave "de".
  for (std::size_t skip = total - n; skip > 0; --skip) i += step(text, i);
  return text.substr(i);
}

std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const auto next = end + step(text, end);
    // A character that would cross the limit is left out whole, so the result may be shorter than
    // max_bytes.
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto len = sequence_length(text, begin);
    if (!len || !is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = begin;
  std::size_t keep_end = begin;
  while (end < text.size()) {
    const auto len = sequence_length(text, end);
    const bool white = len && is_white_space(decode_at(text, end, len));
    end += len ? len : 1;
    // Scanning forward, this marks the end of the last character that is not white space. For " a
    // b " it moves to 2, then 4, giving "a b"; text of white space alone gives an empty view.
    if (!white) keep_end = end;
  }
  return text.substr(begin, keep_end - begin);
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto len = sequence_length(bytes, i);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // Each malformed byte becomes its own U+FFFD, so a cut-off E2 82 yields two, and the output
      // can outgrow the reserved size.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace pelmar::text
