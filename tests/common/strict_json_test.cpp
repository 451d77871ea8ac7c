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
