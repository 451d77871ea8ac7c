/*
 * Checks how a chat completion body is parsed and how one chat request travels to the gateway and
 * back. The parser is fed literal strings, while chat_with_agent runs against in-process HTTP
 * servers that return canned replies and record what they received. Fixture tests share a
 * temporary home directory, exposed through OPENCLAW_HOME, and a test that needs a bearer token
 * must write the config there before it calls. Failures come back as error text in the result, and
 * the tests compare that text as well as the log output.
 */
#include "gateway/agent_chat.hpp"

#include <gtest/gtest.h>

#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar::gateway;
using pelmar::testing::CannedResponse;
using pelmar::testing::HttpTestServer;
using pelmar::testing::ScopedEnv;
using pelmar::testing::TempDir;

TEST(ChatReply, StrictReader) {
  // A null reply marks a body that must be rejected. An empty string is a valid answer, so the
  // loop tests the pointer and not the length.
  struct Case { const char* body; const char* reply; };
  // The whole document has to be valid, not just the part that is returned: a null content in the
  // second choice fails the body although the first choice would be the answer. Repeated keys fail
  // too. Trailing blanks and a newline are accepted, but a trailing x is not.
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"hi","role":"assistant"},"finish_reason":"stop"}],"id":"x","usage":{}})", "hi"},
      {R"({"choices":[{"message":{"content":""}}]})", ""},
      {R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]} )" "\n", "first"},
      {R"({"choices":[{"message":{"content":"a"}},{"message":{"content":null}}]})", nullptr},
      {R"({"choices":[{"message":{"content":"a","content":"b"}}]})", nullptr},
      {R"({"choices":[],"choices":[]})", nullptr},
      {R"({"choices":null})", nullptr},
      {R"({"choices":[{}]})", nullptr},
      {R"({"choices":[{"message":{"content":1}}]})", nullptr},
      {R"({"choices":[{"message":{"content":"a"}}]} x)", nullptr},
      {"not json", nullptr},
  };
  for (const auto& c : cases) {
    auto reply = read_chat_reply(c.body);
    if (c.reply) {
      ASSERT_TRUE(reply) << c.body;
      EXPECT_EQ(*reply, c.reply);
    } else {
      EXPECT_FALSE(reply) << c.body;
    }
  }
  // An empty array is well formed, so it gets its own message, unlike a null or missing list.
  auto none = read_chat_reply(R"({"choices":[]})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No response choices");
}

class AgentChat : public ::testing::Test {
 protected:
  // The token is pasted into the JSON unescaped, so pass only text without quotes or backslashes.
  void write_token(const std::string& token) {
    std::filesystem::create_directories(home / ".openclaw");
    pelmar::testing::write_file(home / ".openclaw/openclaw.json", R"({"gateway":{"auth":{"token":")" + token + R"("}}})");
  }
  // Must stay declared before env, whose initializer reads home.path(); members are built in
  // declaration order and destroyed in reverse.
  TempDir home;
  ScopedEnv env{"OPENCLAW_HOME", home.path().c_str()};
};

TEST_F(AgentChat, SendsTheRequestAndReadsTheReply) {
  write_token("tok-1");
  HttpTestServer server([](const auto&) {
    return CannedResponse{.headers = {{"Content-Type", "application/json"}},
                          .body = R"({"choices":[{"message":{"role":"assistant","content":"你好"}}]})"};
  });
  auto reply = chat_with_agent("main", "问 \"quoted\"", {.url = server.url("/v1/chat/completions")});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "你好");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Compared as an exact string, so key order and spacing count. The quotes in the message are
  // escaped, while the Chinese character stays as raw UTF-8.
  EXPECT_EQ(requests[0].body, R"({"model":"openclaw/main","messages":[{"role":"user","content":"问 \"quoted\""}]})");
}

// The token and the message go to the gateway, never to a proxy the environment names.
TEST_F(AgentChat, NeitherTokenNorTextReachesAProxy) {
  write_token("tok-2");
  // The proxy gives a well-formed answer of its own, so a misrouted call would show up as
  // "proxied" and not as a vague connection error.
  HttpTestServer proxy([](const auto&) { return CannedResponse{.body = R"({"choices":[{"message":{"content":"proxied"}}]})"}; });
  HttpTestServer server([](const auto&) { return CannedResponse{.body = R"({"choices":[{"message":{"content":"direct"}}]})"}; });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv http_proxy("http_proxy", proxy_url.c_str()), all_proxy("ALL_PROXY", proxy_url.c_str());
  // An inherited exclusion list naming the loopback hosts could keep the calls off the proxy by
  // itself, and the test would then prove nothing.
  ScopedEnv no_proxy("no_proxy", nullptr), no_proxy_upper("NO_PROXY", nullptr);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/v1/chat/completions";
    auto reply = chat_with_agent("main", "private words", {.url = url});
    ASSERT_TRUE(reply) << host << ": " << reply.error();
    EXPECT_EQ(*reply, "direct") << host;
  }
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok-2");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(AgentChat, FailureTexts) {
  struct Case { int status; std::string body; std::string error; };
  // Status wording follows the code, not the server, which sends "Whatever" as its reason: 401
  // still reads "Unauthorized", and 599 gets a placeholder. With status 200 the parser decides, so
  // null and [] give different texts.
  const Case cases[] = {
      {401, "bad token", "Gateway 错误: 401 Unauthorized - bad token"},
      {500, "", "Gateway 错误: 500 Internal Server Error - "},
      {599, "x", "Gateway 错误: 599 <unknown status code> - x"},
      {200, R"({"choices":null})", "解析响应失败: error decoding response body"},
      {200, R"({"choices":[]})", "No response choices"},
  };
  for (const auto& c : cases) {
    HttpTestServer server([&](const auto&) { return CannedResponse{.status = c.status, .reason = "Whatever", .body = c.body}; });
    auto reply = chat_with_agent("", "m", {.url = server.url("/v1/chat/completions")});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
    // No token configured: the header carries nothing after the blank.
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer ");
    // An empty agent name is still sent, leaving nothing after the slash in the model.
    EXPECT_NE(server.requests().at(0).body.find(R"("model":"openclaw/")"), std::string::npos);
  }
  // Relies on nothing listening on this port, so the call fails before there is any HTTP status to
  // report.
  auto unreachable = chat_with_agent("main", "m", {.url = "http://127.0.0.1:9/v1/chat/completions"});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("无法连接 Gateway: ")) << unreachable.error();
  EXPECT_NE(unreachable.error().find("http://127.0.0.1:9/v1/chat/completions"), std::string::npos);
}

// The message, the agent's answer and the gateway's error text (which may quote the message)
// reach no log line above DEBUG, on success and on every failure.
TEST_F(AgentChat, NoChatTextInLogLinesAboveDebug) {
  write_token("tok-secret");
  const std::string message = "my private question 7c1f";
  const std::string answer = "the agent's private answer 9d2e";
  struct Case {
    int status;
    std::string body;
  };
  // In order: a good answer, an error body quoting the message, an error body holding the answer,
  // and a 200 that cannot be parsed.
  const Case cases[] = {
      {200, R"({"choices":[{"message":{"content":")" + answer + R"("}}]})"},
      {400, "bad request: " + message},
      {500, answer},
      {200, "{not json " + message},
  };
  for (const auto& c : cases) {
    pelmar::testing::LogCapture logs;
    HttpTestServer server([&](const auto&) { return CannedResponse{.status = c.status, .body = c.body}; });
    (void)chat_with_agent("main", message, {.url = server.url("/v1/chat/completions")});
    // Requiring the message at DEBUG shows that the capture sees this call's lines, so the search
    // for leaks is not passing on silence.
    bool debug_has_message = false;
    for (const auto& record : logs.records()) {
      if (record.level <= pelmar::log::Level::Debug) {
        debug_has_message |= record.message.find(message) != std::string::npos;
        continue;
      }
      // The short marker 7c1f also catches a line that carries only the tail of the message.
      for (const std::string& secret : {message, answer, std::string("7c1f"), std::string("tok-secret")})
        EXPECT_EQ(record.message.find(secret), std::string::npos) << c.status << ": " << record.message;
    }
    EXPECT_TRUE(debug_has_message) << c.status;
    // At least one INFO line must exist, or the check above DEBUG might have had nothing to
    // examine.
    EXPECT_FALSE(logs.at(pelmar::log::Level::Info).empty());
  }
}
