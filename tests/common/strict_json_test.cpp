/*
 * Feeds JSON text to two readers and checks what each accepts and the exact error text.
 * parse_strict_json refuses repeated keys, either all of them or just the names in a watched set,
 * and a scope can limit the watch to the outermost object. parse_json_text keeps the library's
 * rules, where a repeated key is allowed. Both refuse NUL bytes and nesting past kMaxJsonDepth
 * with the same limits.
 */
#include "common/strict_json.hpp"

#include <gtest/gtest.h>

TEST(StrictJson, RefusesWhatStandardJsonDoesNotAllow) {
  struct Case { std::string text; bool ok; };
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2}})", true},
      {" [1, {\"x\": null}] \n\t", true},
      {R"({"a":1,"a":2})", false},
      {R"({"o":{"k":1,"k":1}})", false},
      {R"([{"k":1},{"k":1}])", true},  // same key in sibling objects is fine
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"{}{}", false},
      {"// c\n{}", false},
      {R"({"a":1,})", false},
      {"\"\xff\"", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pelmar::parse_strict_json(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(pelmar::parse_strict_json(R"({"a":1,"a":2})").error(), "duplicate field `a`");
}

TEST(StrictJson, WatchedNamesOnly) {
  const std::set<std::string> watched = {"content"};
  // The repeated id is not in the watched set, so it passes. The next line repeats a watched name
  // one object down and fails, because the default scope reaches nested objects too.
  EXPECT_TRUE(pelmar::parse_strict_json(R"({"id":1,"id":2})", &watched));
  EXPECT_FALSE(pelmar::parse_strict_json(R"({"m":{"content":"a","content":"b"}})", &watched));
}

TEST(StrictJson, TopLevelScopeWatchesOnlyTheDocumentsOwnMembers) {
  const std::set<std::string> watched = {"v"};
  const auto top = pelmar::DuplicateScope::TopLevel;
  EXPECT_FALSE(pelmar::parse_strict_json(R"({"v":1,"v":2})", &watched, top));
  EXPECT_TRUE(pelmar::parse_strict_json(R"({"v":1,"x":{"v":1,"v":2}})", &watched, top));
  // The outermost value is an array here, so the object inside it doesn't count as the document
  // itself and its repeated v is let through.
  EXPECT_TRUE(pelmar::parse_strict_json(R"([{"v":1,"v":2}])", &watched, top));
  EXPECT_TRUE(pelmar::parse_strict_json(R"({"x":1,"x":2})", &watched, top));
  EXPECT_FALSE(pelmar::parse_strict_json(R"({"v":1,"x":{"v":1,"v":2}})", &watched));
}

TEST(StrictJson, ParseErrorsCarryNoLibraryTag) {
  auto r = pelmar::parse_strict_json("{} x");
  // ASSERT ends the test before error() is read from a result that holds a value. Column 4 is the
  // x, counting from 1: two braces, a space, then x.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("parse error at line 1, column 4")) << r.error();
}

namespace {

// Gives depth openers followed by depth closers, so nested(2) is "[[]]". An opener may add more
// than one level: the object-and-array pair used below adds two, so half of kMaxJsonDepth repeats
// land exactly on the limit and one more repeat goes past it.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

}  // namespace

TEST(JsonText, NestingIsBoundedWhileParsing) {
  using pelmar::kMaxJsonDepth;
  struct Case { std::string text; bool ok; };
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(kMaxJsonDepth / 2, "{\"a\":[", "]}"), true},
      {nested(kMaxJsonDepth / 2 + 1, "{\"a\":[", "]}"), false},
      // Far beyond any stack: refused before the tree is built, never copied or printed.
      {nested(200000), false},
      {nested(200000, "{\"a\":"), false},
  };
  // The last case closes its objects with square brackets, yet the depth message is expected. The
  // limit must therefore trip during the run of openers, before the reader gets to the mismatch.
  for (const auto& c : cases) {
    auto plain = pelmar::parse_json_text(c.text);
    auto ordered = pelmar::parse_json_text<nlohmann::ordered_json>(c.text);
    auto strict = pelmar::parse_strict_json(c.text);
    EXPECT_EQ(plain.has_value(), c.ok) << c.text.substr(0, 40);
    EXPECT_EQ(ordered.has_value(), c.ok) << c.text.substr(0, 40);
    EXPECT_EQ(strict.has_value(), c.ok) << c.text.substr(0, 40);
    if (!c.ok) {
      EXPECT_EQ(plain.error(), "JSON text nested deeper than 512 levels");
      EXPECT_EQ(strict.error(), plain.error());
    }
  }
}

TEST(JsonText, NulByteIsRefusedWherever) {
  using namespace std::string_literals;
  // The s suffix keeps the literal's full length. As plain C strings these would end at their
  // first NUL and the byte under test would be lost.
  for (const auto& text : {R"({"version":"9.9.9"})"s + '\0' + "<anything>", "\0{}"s, "[1,\0 2]"s, "\"a\0b\""s}) {
    auto plain = pelmar::parse_json_text(text);
    ASSERT_FALSE(plain) << text;
    EXPECT_TRUE(plain.error().starts_with("NUL byte in JSON text at byte ")) << plain.error();
    EXPECT_FALSE(pelmar::parse_strict_json(text));
  }
  // The position counts from zero: the object fills bytes 0 to 6, so the NUL is byte 7.
  EXPECT_EQ(pelmar::parse_json_text("{\"a\":1}\0x"s).error(), "NUL byte in JSON text at byte 7");
  // Escaped, the character is ordinary string content.
  EXPECT_EQ(pelmar::parse_json_text(R"("a\u0000b")")->get<std::string>(), "a\0b"s);
}

TEST(JsonText, ReadsLikeTheLibraryOtherwise) {
  auto value = pelmar::parse_json_text(R"( {"b":[1,2.5,"x",null,true],"a":{},"a":{"k":-3}} )");
  ASSERT_TRUE(value) << value.error();
  // The later of the two a members wins, and nlohmann::json sorts its keys, so the order in the
  // text doesn't matter here. The ordered type below keeps z before a.
  EXPECT_EQ(*value, nlohmann::json::parse(R"({"a":{"k":-3},"b":[1,2.5,"x",null,true]})"));
  auto ordered = pelmar::parse_json_text<nlohmann::ordered_json>(R"({"z":1,"a":2})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":2})");
  auto bad = pelmar::parse_json_text("{} x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("parse error at line 1, column 4")) << bad.error();
  // Unlike the strict reader, a byte-order mark is left to the library's rule (skipped).
  EXPECT_TRUE(pelmar::parse_json_text("\xEF\xBB\xBF{}"));
}
