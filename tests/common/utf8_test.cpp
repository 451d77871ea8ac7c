#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include "common/os_error.hpp"

namespace pelmar {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"澜贝 ü €", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xFF", false},              // never valid
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"abc\xE6\xBE", false},       // cut short
  };
  for (auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, LossyReplacesEachIllFormedSubpart) {
  EXPECT_EQ(utf8_lossy("host\xFFname"), "host\xEF\xBF\xBDname");
  // A truncated three-byte sequence is one replacement; two stray bytes are two.
  EXPECT_EQ(utf8_lossy("a\xE6\xBE" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("澜贝"), "澜贝");
}

TEST(Utf8, CodePointsDecodeAsTheLossyTextAndEncodeBack) {
  struct Case {
    std::string bytes;
    std::u32string points;
  };
  const Case cases[] = {
      {"", U""},
      {"aZ", U"aZ"},
      {"\xC3\xA9\xE6\xBE\x9C\xF0\x9F\x98\x80", U"\u00E9\u6F9C\U0001F600"},  // two, three and four bytes
      {"a\xE6\xBE" "b", U"a\uFFFD" "b"},                                  // cut short: one replacement
      {"\x80\x80", U"\uFFFD\uFFFD"},                                       // two stray bytes: two
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},                              // a surrogate is ill-formed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8_code_points(c.bytes), c.points);
    std::string encoded;
    for (char32_t point : c.points) append_utf8(encoded, point);
    EXPECT_EQ(encoded, utf8_lossy(c.bytes));
  }
  // Nothing encodes to ill-formed text.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string encoded;
    append_utf8(encoded, bad);
    EXPECT_EQ(encoded, "\xEF\xBF\xBD");
  }
}

TEST(Utf8, TrimUnicodeSpace) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  id\n", "id"},
      {"\t\r\n", ""},
      {"\xE3\x80\x80name\xC2\xA0", "name"},  // ideographic space, no-break space
      {"a b", "a b"},
      {"澜贝\n", "澜贝"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(OsError, TextEndsWithCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(13, std::generic_category())), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace pelmar

TEST(Utf8, CountsAndCutsCharactersNotBytes) {
  EXPECT_EQ(pelmar::utf8_char_count(""), 0u);
  EXPECT_EQ(pelmar::utf8_char_count("a中\xff"), 3u);
  EXPECT_EQ(pelmar::utf8_first_chars("中文字符", 2), "中文");
  EXPECT_EQ(pelmar::utf8_last_chars("中文字符", 1), "符");
  EXPECT_EQ(pelmar::utf8_last_chars("ab", 5), "ab");
  // One letter and 60 three-byte characters: 181 bytes; 150 bytes hold the letter and 49 of them.
  std::string body = "a";
  for (int i = 0; i < 60; ++i) body += "中";
  const auto cut = pelmar::utf8_prefix_within_bytes(body, 150);
  EXPECT_EQ(cut.size(), 148u);
  EXPECT_EQ(pelmar::utf8_char_count(cut), 50u);
  EXPECT_EQ(pelmar::utf8_prefix_within_bytes("short", 150), "short");
  // A character that would cross the limit is left out whole.
  const std::string text = std::string(199, 'a') + "\xE4\xB8\xAD" + "tail";
  EXPECT_EQ(pelmar::utf8_prefix_within_bytes(text, 200), std::string(199, 'a'));
  EXPECT_EQ(pelmar::utf8_prefix_within_bytes(std::string(300, 'b'), 200).size(), 200u);
}
