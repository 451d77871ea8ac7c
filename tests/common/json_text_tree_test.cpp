/*
 * Checks a JSON reader that keeps the position of each piece in the source text, so that spacing
 * and number spelling can be recovered from offsets. The tests cut pieces out with span, compare
 * the tree with parsed values, and hold the reader to strict limits on what it accepts.
 */
#include "common/json_text_tree.hpp"

#include <gtest/gtest.h>

#include "common/strict_json.hpp"

namespace pelmar {
namespace {

using nlohmann::json;

std::string_view span(std::string_view text, std::size_t begin, std::size_t end) { return text.substr(begin, end - begin); }

TEST(JsonTextTree, FindsEveryPieceOfTheText) {
  const std::string text = "\n { \"a\" : [1e-7 , -0, \"x\\\"y\"],\"b\":{ },\"a\": true}\r\n";
  const auto tree = read_json_text_tree(text);
  ASSERT_TRUE(tree);
  EXPECT_EQ(span(text, tree->begin, tree->end), "{ \"a\" : [1e-7 , -0, \"x\\\"y\"],\"b\":{ },\"a\": true}");
  ASSERT_EQ(tree->children.size(), 3u);
  // Three members but two live ones: the later "a" shadows the first, which stays in the tree with
  // its positions.
  EXPECT_EQ(tree->live, 2u);
  const auto& a = tree->children[0];
  EXPECT_TRUE(a.shadowed);
  EXPECT_EQ(span(text, a.lead, a.key_begin), " ");
  EXPECT_EQ(span(text, a.key_begin, a.key_end), "\"a\"");
  EXPECT_EQ(span(text, a.key_end, a.node.begin), " : ");
  ASSERT_EQ(a.node.children.size(), 3u);
  const char* elements[] = {"1e-7", "-0", "\"x\\\"y\""};
  // A lead runs from the end of the previous element, or from the opening bracket, to the element
  // itself, so it holds the comma and the blanks around it.
  const char* leads[] = {"", " , ", ", "};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& element = a.node.children[i];
    EXPECT_EQ(span(text, element.node.begin, element.node.end), elements[i]);
    EXPECT_EQ(span(text, element.lead, element.node.begin), leads[i]);
  }
  EXPECT_EQ(span(text, tree->children[1].lead, tree->children[1].key_begin), ",");
  EXPECT_EQ(span(text, tree->children[1].node.begin, tree->children[1].node.end), "{ }");
  EXPECT_FALSE(tree->children[2].shadowed);
  // Only the live "a" counts here; the shadowed array does not spoil the match.
  EXPECT_TRUE(holds_same_value(*tree, json{{"a", true}, {"b", json::object()}}));
  EXPECT_FALSE(holds_same_value(*tree, json{{"a", true}, {"b", json::array()}}));
}

TEST(JsonTextTree, ReadsWhatTheStrictReaderReads) {
  // The explicit length 4 keeps the zero byte after "[1]", which must be refused as trailing text.
  // The last entry is one level deeper than allowed; exactly kMaxJsonDepth levels pass below.
  const std::vector<std::string> refused = {"{\"a\": 1,}", "[1] [2]", "", "{\"a\": \"\xFF\"}", std::string("[1]\0", 4),
                                           std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')};
  for (const auto& text : refused)
    EXPECT_FALSE(read_json_text_tree(text)) << text;
  EXPECT_TRUE(read_json_text_tree(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
  EXPECT_TRUE(read_json_text_tree(" 5 "));
}

TEST(JsonTextTree, SameValueTellsIntegersFromFloats) {
  // The signed or unsigned storage of an integer makes no difference, but 1 and 1.0 differ below,
  // although the library's own == calls them equal.
  EXPECT_TRUE(same_json_value(json::parse("{\"a\": [1, 2.5, \"x\"]}"), json{{"a", {1u, 2.5, "x"}}}));
  EXPECT_TRUE(same_json_value(json::parse("5e-7"), json(5e-7)));
  EXPECT_TRUE(same_json_value(json(-3), json::parse("-3")));
  EXPECT_FALSE(same_json_value(json(1), json(1.0)));
  EXPECT_FALSE(same_json_value(json{{"a", 1}}, json{{"a", 1}, {"b", nullptr}}));
  EXPECT_FALSE(same_json_value(json::array({1, 2}), json::array({2, 1})));
}

}  // namespace
}  // namespace pelmar
