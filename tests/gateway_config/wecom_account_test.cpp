/*
 * Accounts are read from JSON, written back in two forms and checked as a list, and these tests
 * pin the exact texts of each step. Reading accepts an object or a positional array and stops at
 * the first error. Writing differs in member order between the answer and the file record. The
 * list check looks at content the reader lets through, such as blank names or repeated IDs, and
 * returns a message or nothing.
 */
#include "gateway_config/wecom_account.hpp"

#include <gtest/gtest.h>

using namespace pelmar::gateway_config;
using nlohmann::json;

TEST(WecomAccountReader, FormsAndMessages) {
  struct Case { const char* input; const char* error; };
  // The second input lacks both name and secret, and the error names the one that comes first in
  // field order. A null is refused for a required field, unlike for the two bound IDs.
  const Case cases[] = {
      {R"({"name":"n","botId":"b","secret":"s"})", "missing field `accountId`"},
      {R"({"accountId":"a","botId":"b"})", "missing field `name`"},
      {R"({"accountId":5,"name":"n","botId":"b","secret":"s"})", "invalid type: integer `5`, expected a string"},
      {R"({"accountId":"a","name":"n","botId":"b","secret":null})", "invalid type: null, expected a string"},
      {R"({"accountId":"a","name":"n","botId":"b","secret":"s","boundAgentId":true})", "invalid type: boolean `true`, expected a string"},
      {R"(["a","n","b"])", "invalid length 3, expected struct WecomAccount with 6 elements"},
      {R"(["a","n","b","s",null,null,"x"])", "invalid length 7, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct WecomAccount"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct WecomAccount"},
  };
  for (const auto& c : cases) {
    auto result = read_wecom_account(json::parse(c.input));
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error(), c.error) << c.input;
  }

  // Four elements suffice because the last two fields are optional; three, as above, leave out the
  // secret.
  auto array_form = read_wecom_account(json::parse(R"(["a","n","b","s"])"));
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, (WecomAccount{"a", "n", "b", "s", std::nullopt, std::nullopt}));
  // An explicit null reads like an absent optional field, and the unknown member is ignored.
  auto object_form = read_wecom_account(json::parse(R"({"accountId":"a","name":"n","botId":"b","secret":"s","boundBotId":null,"boundAgentId":"openclaw/x","extra":1})"));
  ASSERT_TRUE(object_form);
  EXPECT_EQ(*object_form, (WecomAccount{"a", "n", "b", "s", std::nullopt, "openclaw/x"}));

  // One bad element fails the whole list, even though the first one is well formed.
  auto list = read_wecom_accounts(json::parse(R"([["a","n","b","s"],{"accountId":"c","name":"n","secret":"s"}])"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "missing field `botId`");
  EXPECT_EQ(read_wecom_accounts(json::object()).error(), "invalid type: map, expected a sequence");
}

TEST(WecomAccountWriter, AnswerAndFileForms) {
  const WecomAccount a{"a1", "名", "b", "s", std::nullopt, "openclaw/main"};
  // The answer has the members in the order of the struct's fields; the file record below has them
  // sorted by name. Comparing dumped text makes that order part of the test.
  EXPECT_EQ(wecom_account_answer(a).dump(),
            R"({"accountId":"a1","name":"名","botId":"b","secret":"s","boundBotId":null,"boundAgentId":"openclaw/main"})");
  EXPECT_EQ(wecom_account_file_record(a).dump(),
            R"({"accountId":"a1","botId":"b","boundAgentId":"openclaw/main","boundBotId":null,"name":"名","secret":"s"})");
}

TEST(WecomAccountChecks, FirstFailureInListOrder) {
  const auto acct = [](std::string id, std::string name = "n", std::string bot = "b", std::string secret = "s") {
    return WecomAccount{std::move(id), std::move(name), std::move(bot), std::move(secret), std::nullopt, std::nullopt};
  };
  // The longest ID allowed; one more character is refused below.
  const std::string id64(64, 'a');
  struct Case { std::vector<WecomAccount> accounts; std::optional<std::string> error; };
  // IDs are compared without surrounding blanks, so "a1" and " a1" collide. In the last case the
  // blank bot ID of the first account is reported before the bad ID of the second: an account is
  // checked completely before the next.
  const Case cases[] = {
      {{}, std::nullopt},
      {{acct(" a1 "), acct("b-2_x"), acct(id64)}, std::nullopt},
      {{acct("  ")}, "账号 ID 不能为空"},
      {{acct("_x")}, "账号 ID「_x」不合法：只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64"},
      {{acct("-x")}, "账号 ID「-x」不合法：只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64"},
      {{acct(id64 + "a")}, "账号 ID「" + id64 + "a」不合法：只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64"},
      {{acct("a.b")}, "账号 ID「a.b」不合法：只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64"},
      {{acct("中")}, "账号 ID「中」不合法：只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64"},
      {{acct("a1"), acct(" a1")}, "账号 ID 重复：a1"},
      {{acct("a1", "  ")}, "「a1」的企业微信名字不能为空"},
      {{acct("a1", " 名 ", "b", "")}, "「 名 」的 Bot ID / Secret 不能为空"},
      {{acct("a1", "n", " "), acct("_bad")}, "「n」的 Bot ID / Secret 不能为空"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_wecom_accounts(c.accounts), c.error);
}
