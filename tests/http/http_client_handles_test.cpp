// What a server may answer without harming the client: a folded first header line after an
// earlier answer on the same origin, directly or at the end of a redirect, must give a clear
// result or error (libcurl 7.88 frees that header's predecessor with a reused handle).
#include <gtest/gtest.h>

#include "shell/http_client.hpp"
#include "support/http_test_server.hpp"

using namespace pelmar;
using pelmar::testing::CannedResponse;
using pelmar::testing::HttpTestServer;
using pelmar::testing::RecordedRequest;

namespace {

const std::string kFoldedFirstHeader = "HTTP/1.1 200 OK\r\n x: y\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

CannedResponse folding_server(const RecordedRequest& r) {
  if (r.target == "/folded") return CannedResponse{.raw = kFoldedFirstHeader};
  if (r.target == "/to-folded") return CannedResponse{.status = 302, .reason = "Found", .headers = {{"Location", "/folded"}}};
  return CannedResponse{.headers = {{"X-Plain", "1"}, {"X-Second", "2"}}, .body = "plain"};
}

// The answer to a folded first line: either refused as a weird reply of the server or read with
// the line skipped; never a crash, never a header made up from an earlier answer.
void expect_clear_outcome(const std::expected<http::Response, http::Error>& answer, const std::string& what) {
  if (answer) {
    EXPECT_EQ(answer->status, 200) << what;
    EXPECT_EQ(answer->body, "ok") << what;
    for (const auto& [name, value] : answer->headers) EXPECT_NE(name, "X-Second") << what;
  } else {
    EXPECT_EQ(answer.error().kind, http::ErrorKind::Request) << what;
    EXPECT_TRUE(answer.error().url.ends_with("/folded")) << what << ": " << answer.error().url;
    EXPECT_EQ(answer.error().detail, "Weird server reply") << what;
  }
}

}  // namespace

TEST(HttpClientHandles, AFoldedFirstHeaderAfterAnEarlierAnswerGivesAClearOutcome) {
  HttpTestServer server(folding_server);
  struct Case {
    std::string name;
    std::string method;
    std::optional<std::string> body;
    std::string path;
  };
  const Case cases[] = {
      {"GET", "GET", std::nullopt, "/folded"},
      {"POST", "POST", "x", "/folded"},
      {"DELETE", "DELETE", std::nullopt, "/folded"},
      {"GET via redirect", "GET", std::nullopt, "/to-folded"},
      {"POST via redirect", "POST", "x", "/to-folded"},
      {"PUT via redirect", "PUT", "x", "/to-folded"},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 3; ++round) {
      auto plain = http::perform({.method = c.method, .url = server.url("/plain"), .body = c.body});
      ASSERT_TRUE(plain) << c.name << ": " << plain.error().describe();
      EXPECT_EQ(plain->body, "plain");
      auto folded = http::perform({.method = c.method, .url = server.url(c.path), .body = c.body});
      expect_clear_outcome(folded, c.name);
    }
  }
  // The client still serves the origin afterwards.
  auto after = http::perform({.url = server.url("/plain")});
  ASSERT_TRUE(after) << after.error().describe();
  EXPECT_EQ(after->body, "plain");
}

// Every hop runs on a handle of its own, so nothing of one hop's method or body leaks into the
// next, while the connection to the origin is kept.
TEST(HttpClientHandles, RedirectsChangeTheMethodAsBrowsersAndLibcurlDo) {
  HttpTestServer server([](const RecordedRequest& r) {
    if (r.target.starts_with("/redirect/")) {
      const int status = std::stoi(r.target.substr(10));
      return CannedResponse{.status = status, .reason = "Moved", .headers = {{"Location", "/target"}}};
    }
    return CannedResponse{.body = r.method + ":" + r.body};
  });
  struct Case {
    std::string method;
    int status;
    std::string arrives;  // method and body the target gets
  };
  const Case cases[] = {
      {"POST", 301, "GET:"},    {"POST", 302, "GET:"},       {"POST", 303, "GET:"},     {"POST", 307, "POST:x"},
      {"POST", 308, "POST:x"},  {"DELETE", 301, "DELETE:"},  {"DELETE", 302, "DELETE:"}, {"DELETE", 303, "GET:"},
      {"DELETE", 307, "DELETE:"}, {"PUT", 302, "PUT:x"},     {"PUT", 303, "GET:"},      {"PATCH", 303, "GET:"},
      {"GET", 303, "GET:"},     {"HEAD", 303, "HEAD:"},
  };
  for (const auto& c : cases) {
    const bool with_body = c.method == "POST" || c.method == "PUT" || c.method == "PATCH";
    const auto before = server.requests().size();
    auto answer = http::perform({.method = c.method,
                                 .url = server.url("/redirect/" + std::to_string(c.status)),
                                 .body = with_body ? std::optional<std::string>("x") : std::nullopt});
    const std::string what = c.method + " " + std::to_string(c.status);
    ASSERT_TRUE(answer) << what << ": " << answer.error().describe();
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 2) << what;
    EXPECT_EQ(seen.back().method + ":" + seen.back().body, c.arrives) << what;
    if (c.arrives.starts_with("GET"))
      for (const char* header : {"content-type", "content-length"}) EXPECT_FALSE(seen.back().header(header)) << what << " " << header;
  }
  EXPECT_EQ(server.connection_count(), 1u);
}
