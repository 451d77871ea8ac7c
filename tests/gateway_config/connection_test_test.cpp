/*
 * Sends real requests to a local HTTP server with prepared answers, or to an address that cannot
 * answer, and compares the message the user would see. Rejected keys, other statuses, timeouts and
 * unreachable servers have to stay distinct. The slow cases set a 300 ms limit against a 5 second
 * stall, so the result tells which part of an answer was waited for.
 */
#include "gateway_config/connection_test.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"

using namespace pelmar::gateway_config;
using pelmar::testing::CannedResponse;
using pelmar::testing::HttpTestServer;

namespace {

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the system picks a free one and getsockname reads it back. Once
  // the socket is closed, a connection to that port is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string error_of(const pelmar::Result<std::string>& result) {
  // The streamed *result is evaluated just when the expectation fails, that is, when there is a
  // value to read.
  EXPECT_FALSE(result) << "unexpected success: " << *result;
  return result ? std::string() : result.error();
}

}  // namespace

TEST(ConnectionTest, OutcomesByStatus) {
  std::string long_body(400, 'x');
  struct Case { int status; std::string body; std::optional<std::string> error; };
  // Error bodies are cut to 150 bytes without splitting a character. In the 429 case "a" and 49
  // three-byte characters make 148 bytes; a fiftieth would reach 151, so it is left out. For 401
  // and 403 the body is not shown.
  const Case cases[] = {
      {200, "{}", std::nullopt},
      {204, "", std::nullopt},
      {401, long_body, "API Key 无效，请检查后重试"},
      {403, "", "API Key 无效，请检查后重试"},
      {404, "not here", "服务器返回错误 (404): not here"},
      {500, long_body, "服务器返回错误 (500): " + std::string(150, 'x')},
      {299, "", std::nullopt},
      {429, "a" + [] { std::string s; for (int i = 0; i < 60; ++i) s += "中"; return s; }(),
       "服务器返回错误 (429): a" + [] { std::string s; for (int i = 0; i < 49; ++i) s += "中"; return s; }()},
  };
  for (const auto& c : cases) {
    HttpTestServer server([&](const auto&) { return CannedResponse{.status = c.status, .reason = "X", .body = c.body}; });
    pelmar::testing::LogCapture logs;
    // Both trailing slashes have to go, so that the request goes to "/v1/models".
    auto result = test_ai_connection("custom", "sk-secret-key", server.url("/v1//"));
    if (c.error) {
      ASSERT_FALSE(result) << c.status;
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_EQ(result, "连接成功") << c.status;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/models");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-secret-key");
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find("sk-secret-key"), std::string::npos) << line;
    // Without this, the search for the key would pass on an empty log.
    EXPECT_FALSE(logs.messages().empty());
  }
}

TEST(ConnectionTest, NoAnswer) {
  EXPECT_EQ(error_of(test_ai_connection("custom", "k", std::nullopt)), "请提供 API 地址");
  // Provider names are case-sensitive: "Qwen" has no preset address to fall back on.
  EXPECT_EQ(error_of(test_ai_connection("Qwen", "k", "")), "请提供 API 地址");
  EXPECT_EQ(error_of(test_ai_connection("custom", "k", "http://127.0.0.1:" + std::to_string(closed_port()))),
            "无法连接服务器，请检查 API 地址");
  EXPECT_TRUE(error_of(test_ai_connection("custom", "k", "///")).starts_with("连接失败: "));

  // No answer at all within the limit.
  HttpTestServer silent([](const auto&) { return CannedResponse{.raw = std::string(), .stall = std::chrono::seconds(5)}; });
  EXPECT_EQ(error_of(test_ai_connection("custom", "k", silent.url("/"), {.time_limit = std::chrono::milliseconds(300)})),
            "连接超时，请检查网络或 API 地址");
  // A 2xx head is success; its body is never waited for.
  HttpTestServer head_only([](const auto&) { return CannedResponse{.body = "{}", .stall = std::chrono::seconds(5)}; });
  EXPECT_EQ(test_ai_connection("custom", "k", head_only.url("/"), {.time_limit = std::chrono::milliseconds(300)}), "连接成功");

  HttpTestServer slow_body([](const auto&) {
    return CannedResponse{.status = 500, .body = std::string(100, 'e'), .stall = std::chrono::seconds(5), .partial_body = 10};
  });
  // Ten of the 100 body bytes arrived in time. The status is still reported in place of a timeout,
  // and the incomplete body is dropped.
  EXPECT_EQ(error_of(test_ai_connection("custom", "k", slow_body.url("/"), {.time_limit = std::chrono::milliseconds(300)})),
            "服务器返回错误 (500): ");

  // A key the client cannot put in a header never leaves the machine.
  HttpTestServer server([](const auto&) { return CannedResponse{}; });
  EXPECT_TRUE(error_of(test_ai_connection("custom", "bad\r\nX-Injected: 1", server.url("/"))).starts_with("连接失败: "));
  EXPECT_TRUE(server.requests().empty());
}

// The model list is outside JSON: read with the nesting bound and no NUL cut.
TEST(ConnectionTest, FirstListedModelReadsTheListStrictly) {
  // The closing brace is left off so that each case using it can end the document in its own way.
  // The empty id and the bare 3 are skipped, which makes "m-1" the first model.
  const std::string list = R"({"data": [{"id": ""}, 3, {"id": "m-1"}, {"id": "m-2"}])";
  struct Case { std::string body; std::optional<std::string> model; };
  // The 600 nested arrays are well-formed but exceed the depth limit. The explicit length 2 keeps
  // the NUL in the string: a reader stopping there would see a complete document and miss the junk
  // behind it.
  const Case cases[] = {
      {list + "}", "m-1"},
      {list + R"(, "deep": )" + std::string(600, '[') + std::string(600, ']') + "}", std::nullopt},
      {list + std::string("}\0", 2) + "junk", std::nullopt},
      {R"({"data": {"id": "m"}})", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    HttpTestServer server([&](const auto&) { return CannedResponse{.status = 200, .reason = "OK", .body = c.body}; });
    EXPECT_EQ(first_listed_model(server.url("/v1"), "k"), c.model) << c.body.substr(0, 60);
    // The same body goes straight to the parser, which must agree with the result fetched over
    // HTTP.
    EXPECT_EQ(first_listed_model_in(c.body), c.model) << c.body.substr(0, 60);
  }
}
