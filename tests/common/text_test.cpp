/*
 * Checks the text helpers that count, cut, trim and repair UTF-8. Lengths and cuts are counted in
 * whole characters, except for prefix_within_bytes, which takes a byte limit but still ends on a
 * character boundary.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace text = pelmar::text;

TEST(Text, CountsCharactersNotBytes) {
  EXPECT_EQ(text::char_count(""), 0u);
  EXPECT_EQ(text::char_count("abc"), 3u);
  EXPECT_EQ(text::char_count("中文字"), 3u);
  EXPECT_EQ(text::first_chars("中文字符", 2), "中文");
  EXPECT_EQ(text::last_chars("中文字符", 1), "符");
  EXPECT_EQ(text::last_chars("ab", 5), "ab");
}

TEST(Text, PrefixNeverCutsACharacter) {
  // One letter and 60 three-byte characters: 181 bytes; 150 bytes hold the letter and 49 of them.
  std::string body = "a";
  for (int i = 0; i < 60; ++i) body += "中";
  const auto cut = text::prefix_within_bytes(body, 150);
  // 1 + 49 * 3 = 148; a fiftieth three-byte character would need 151 bytes.
  EXPECT_EQ(cut.size(), 148u);
  EXPECT_EQ(text::char_count(cut), 50u);
  EXPECT_EQ(text::prefix_within_bytes("short", 150), "short");
}

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case { const char* in; const char* out; };
  for (auto c : {Case{"  a b  ", "a b"}, Case{"\t\n", ""}, Case{"\u3000key\u00a0", "key"}, Case{"\u2003x\u2029", "x"},
                 Case{"", ""}, Case{"中 文", "中 文"}}) {
    EXPECT_EQ(text::trim(c.in), c.out) << c.in;
  }
}

TEST(Text, ValidatesAndRepairsUtf8) {
  EXPECT_TRUE(text::is_valid_utf8("中文 ok"));
  EXPECT_FALSE(text::is_valid_utf8("\xff"));
  EXPECT_FALSE(text::is_valid_utf8("\xe4\xb8"));          // cut sequence
  EXPECT_FALSE(text::is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(text::is_valid_utf8("\xc0\xaf"));          // overlong
  // The bad byte becomes U+FFFD, which takes three bytes, so the repaired text is longer than the
  // input: 3 bytes become 5.
  EXPECT_EQ(text::to_valid_utf8("a\xffz"), "a\xEF\xBF\xBDz");
}
