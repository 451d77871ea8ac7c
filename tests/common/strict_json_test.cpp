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
  EXPECT_TRUE(pelmar::parse_strict_json(R"({"id":1,"id":2})", &watched));
  EXPECT_FALSE(pelmar::parse_strict_json(R"({"m":{"content":"a","content":"b"}})", &watched));
}

TEST(StrictJson, TopLevelScopeWatchesOnlyTheDocumentsOwnMembers) {
  const std::set<std::string> watched = {"v"};
  const auto top = pelmar::DuplicateScope::TopLevel;
  EXPECT_FALSE(pelmar::parse_strict_json(R"({"v":1,"v":2})", &watched, top));
  EXPECT_TRUE(pelmar::parse_strict_json(R"({"v":1,"x":{"v":1,"v":2}})", &watched, top));
  EXPECT_TRUE(pelmar::parse_strict_json(R"([{"v":1,"v":2}])", &watched, top));
  EXPECT_TRUE(pelmar::parse_strict_json(R"({"x":1,"x":2})", &watched, top));
  EXPECT_FALSE(pelmar::parse_strict_json(R"({"v":1,"x":{"v":1,"v":2}})", &watched));
}

TEST(StrictJson, ParseErrorsCarryNoLibraryTag) {
  auto r = pelmar::parse_strict_json("{} x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("parse error at line 1, column 4")) << r.error();
}
