/*
 * Drives HttpPlugin through a Bridge against a local test server. A request goes in steps tied
 * together by the rid that fetch returns: fetch checks and stages it, fetch_send sends it and
 * gives the status and headers, and fetch_read_body hands over the body as Base64. pending()
 * counts the entries still held, which go away on reading the body, cancelling, a failed redirect
 * or a new document. The Base64 functions are tested on their own at the end.
 */
#include "shell/http_plugin.hpp"

#include <gtest/gtest.h>

#include "page_answer.hpp"
#include "support/http_test_server.hpp"

using namespace std::string_literals;

using nlohmann::json;
using pelmar::base64_decode;
using pelmar::base64_encode;
using pelmar::platform::Bridge;
using pelmar::platform::Caller;
using pelmar::HttpPlugin;
using pelmar::platform::Resolver;
using pelmar::testing::CannedResponse;
using pelmar::testing::HttpTestServer;
using pelmar::testing::RecordedRequest;

using pelmar::testing::kMainPage;

namespace {

using Answer = pelmar::testing::PageAnswer;

// Plays the page: wraps the payload as JSON text inside the message and returns the recorded
// answer. It can return right away because the plugins in these tests run their work inline, so
// the answer is there once handle is done.
Answer call(const Bridge& bridge, const std::string& cmd, const json& payload) {
  Answer answer;
  bridge.handle(json{{"cmd", cmd}, {"payload", payload.dump()}}.dump(), kMainPage, pelmar::testing::recording(answer));
  return answer;
}

// Member order matters. base needs the running server, and the bridge comes after the plugin so
// that it is destroyed before the plugin whose commands it holds.
class HttpPluginTest : public ::testing::Test {
 protected:
  HttpTestServer server{[](const RecordedRequest& r) {
    return CannedResponse{.status = 201, .reason = "Created", .headers = {{"X-Reply", "yes"}}, .body = "got " + r.body};
  }};
  std::string base = server.url("/api");
  // The scope asks for base plus a slash, so /api/login is admitted but /api alone is not. The
  // second argument runs work at once on the calling thread, which keeps the tests free of
  // waiting.
  HttpPlugin plugin{[this](std::string_view url) -> std::optional<std::string> {
                      if (url.starts_with(base + "/")) return std::nullopt;
                      return "url not allowed on the configured scope: " + std::string(url);
                    },
                    [](std::function<void()> work) { work(); }};
  Bridge bridge{nullptr, nullptr};
  void SetUp() override { plugin.add_commands(bridge); }
};

}  // namespace

TEST_F(HttpPluginTest, FetchSendAndReadTheBody) {
  // The headers are built with json::array because plain braces around a name and value pair would
  // make an object instead of a list of pairs. The data holds a NUL byte, to show that the body
  // isn't cut there.
  auto staged = call(bridge, "plugin:http|fetch",
                     {{"clientConfig",
                       {{"method", "POST"}, {"url", base + "/login"}, {"headers", json::array({json::array({"x-a", "1"})})}, {"data", base64_encode("a\0b"s)}}}});
  ASSERT_TRUE(staged.ok) << staged.value;
  auto head = call(bridge, "plugin:http|fetch_send", {{"rid", staged.value.get<std::uint64_t>()}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 201);
  EXPECT_EQ(head.value["statusText"], "Created");
  EXPECT_EQ(head.value["url"], base + "/login");
  EXPECT_EQ(head.value["rid"], staged.value);
  // The server sent X-Reply, but the plugin reports header names in lower case. The search is used
  // because the server may add headers of its own.
  EXPECT_NE(std::find(head.value["headers"].begin(), head.value["headers"].end(), Resolver::Value{"x-reply", "yes"}),
            head.value["headers"].end());
  auto body = call(bridge, "plugin:http|fetch_read_body", {{"rid", staged.value.get<std::uint64_t>()}});
  ASSERT_TRUE(body.ok);
  EXPECT_EQ(base64_decode(body.value.get<std::string>()), "got a\0b"s);
  // Reading the body was the last step and released the entry.
  EXPECT_EQ(plugin.pending(), 0u);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/login");
  EXPECT_EQ(requests[0].header("x-a"), "1");
}

// The requests and bodies of a page that reloaded are released; the new page's stay.
TEST_F(HttpPluginTest, ANewDocumentReleasesTheOldPagesEntries) {
  // Like call, but the caller carries a document number, so requests can come from the page before
  // or after a reload.
  auto from = [&](std::uint64_t document, const std::string& cmd, const json& payload) {
    Caller caller = kMainPage;
    caller.document = document;
    Answer answer;
    bridge.handle(json{{"cmd", cmd}, {"payload", payload.dump()}}.dump(), caller, pelmar::testing::recording(answer));
    return answer;
  };
  const json config = {{"clientConfig", {{"url", base + "/x"}}}};
  auto staged = from(1, "plugin:http|fetch", config);
  auto answered = from(1, "plugin:http|fetch", config);
  ASSERT_TRUE(staged.ok && answered.ok);
  ASSERT_TRUE(from(1, "plugin:http|fetch_send", {{"rid", answered.value}}).ok);  // its body waits to be read
  // A staged request and an answered one with an unread body both count, so the commit below has
  // to release entries in either state.
  EXPECT_EQ(plugin.pending(), 2u);

  plugin.document_committed(2);
  EXPECT_EQ(plugin.pending(), 0u);
  // The old rid means nothing to the new page, even though its body was never read.
  EXPECT_FALSE(from(2, "plugin:http|fetch_read_body", {{"rid", answered.value}}).ok);
  auto fresh = from(2, "plugin:http|fetch", config);
  ASSERT_TRUE(fresh.ok);
  // Committing the same document again releases nothing, so the new page keeps its staged request.
  plugin.document_committed(2);
  EXPECT_EQ(plugin.pending(), 1u);
}

TEST_F(HttpPluginTest, RefusesWhatTheScopeDoesNotAdmit) {
  // The second address is the base without its trailing slash, and the third has the right path on
  // another host. All three are refused when staged, so no entry is kept and the server sees no
  // request.
  const std::string outside[] = {server.url("/other"), server.url("/api"), "https://elsewhere.example/api/x"};
  for (const auto& url : outside) {
    auto staged = call(bridge, "plugin:http|fetch", {{"clientConfig", {{"url", url}}}});
    EXPECT_FALSE(staged.ok);
    EXPECT_EQ(staged.value, "url not allowed on the configured scope: " + url);
  }
  EXPECT_EQ(plugin.pending(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpPluginTest, BadRequestsAndCancel) {
  EXPECT_FALSE(call(bridge, "plugin:http|fetch", json::object()).ok);
  EXPECT_FALSE(call(bridge, "plugin:http|fetch", {{"clientConfig", {{"url", base + "/x"}, {"data", "%%%"}}}}).ok);
  // Both texts have the right length of four and fail just because of where the padding stands.
  for (const char* data : {"====", "=QUJ"}) {
    auto refused = call(bridge, "plugin:http|fetch", {{"clientConfig", {{"url", base + "/x"}, {"data", data}}}});
    EXPECT_FALSE(refused.ok) << data;
    EXPECT_EQ(refused.value, "invalid args `clientConfig` for command `fetch`: `data` is not Base64 text");
  }
  EXPECT_FALSE(call(bridge, "plugin:http|fetch", {{"clientConfig", {{"url", base + "/x"}, {"headers", {{"only-name"}}}}}}).ok);
  EXPECT_FALSE(call(bridge, "plugin:http|fetch_send", {{"rid", 999}}).ok);
  EXPECT_FALSE(call(bridge, "plugin:http|fetch_read_body", {{"rid", 999}}).ok);

  auto staged = call(bridge, "plugin:http|fetch", {{"clientConfig", {{"url", base + "/x"}}}});
  ASSERT_TRUE(staged.ok);
  // The early read is refused but leaves the entry in place, as the cancel on the next line still
  // finds it. After the cancel the rid is unknown, so the send fails without any network traffic.
  EXPECT_FALSE(call(bridge, "plugin:http|fetch_read_body", {{"rid", staged.value.get<std::uint64_t>()}}).ok);  // not sent yet
  EXPECT_TRUE(call(bridge, "plugin:http|fetch_cancel", {{"rid", staged.value.get<std::uint64_t>()}}).ok);
  EXPECT_FALSE(call(bridge, "plugin:http|fetch_send", {{"rid", staged.value.get<std::uint64_t>()}}).ok);
  EXPECT_EQ(plugin.pending(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

// Every redirect hop is checked against the scope like the first request: a hop that leaves it
// fails the request before the server outside is asked.
TEST(HttpPluginRedirects, EachHopMustStayInsideTheScope) {
  HttpTestServer server{[](const RecordedRequest& r) {
    if (r.target.starts_with("/api/to/")) {
      // "/api/to" is 7 characters long, so the rest of the path becomes the next address:
      // /api/to/api/final leads to /api/final, and /api/to/outside leads to /outside.
      return CannedResponse{.status = 302, .reason = "Found", .headers = {{"Location", r.target.substr(7)}}};
    }
    // The server would answer /outside with 200 as well, so a failure there can come only from the
    // scope check.
    return CannedResponse{.status = 200, .body = "at " + r.target};
  }};
  const std::string base = server.url("/api");
  HttpPlugin plugin{[&](std::string_view url) -> std::optional<std::string> {
                      if (url.starts_with(base + "/")) return std::nullopt;
                      return "url not allowed on the configured scope: " + std::string(url);
                    },
                    [](std::function<void()> work) { work(); }};
  Bridge bridge{nullptr, nullptr};
  plugin.add_commands(bridge);
  struct Case {
    std::string url;
    std::optional<std::string> final_url;  // nullopt: the request fails at the hop
    std::string refused;                   // the hop that was refused
  };
  // The second and fourth cases take two hops. In the fourth, the first hop stays inside the scope
  // and the second leaves it, so a check of the first hop alone would not be enough.
  const Case cases[] = {
      {base + "/to/api/final", base + "/final", ""},
      {base + "/to/api/to/api/twice", base + "/twice", ""},
      {base + "/to/outside", std::nullopt, server.url("/outside")},
      {base + "/to/api/to/outside", std::nullopt, server.url("/outside")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto staged = call(bridge, "plugin:http|fetch", {{"clientConfig", {{"url", c.url}}}});
    ASSERT_TRUE(staged.ok) << staged.value;
    auto head = call(bridge, "plugin:http|fetch_send", {{"rid", staged.value.get<std::uint64_t>()}});
    if (c.final_url) {
      ASSERT_TRUE(head.ok) << head.value;
      EXPECT_EQ(head.value["status"], 200);
      EXPECT_EQ(head.value["url"], *c.final_url);
      // The answer isn't looked at; the read is there to release the entry, so that pending() is 0
      // at the end. A failed send needs no such step.
      call(bridge, "plugin:http|fetch_read_body", {{"rid", staged.value.get<std::uint64_t>()}});
    } else {
      ASSERT_FALSE(head.ok);
      EXPECT_EQ(head.value, "Request failed: error following redirect for url (" + c.refused +
                                "): url not allowed on the configured scope: " + c.refused);
    }
  }
  // The error text alone would not prove that the hop was stopped in time; the server's own record
  // does.
  for (const auto& request : server.requests()) EXPECT_NE(request.target, "/outside");
  EXPECT_EQ(plugin.pending(), 0u);
}

TEST(Base64, RoundTrips) {
  // Lengths 0 to 4 cover each padding case. The last text is given its length because it starts
  // with a NUL.
  for (std::string text : {""s, "a"s, "ab"s, "abc"s, "abcd"s, std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(base64_decode(base64_encode(text)), text);
  }
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(base64_decode("abc"), std::nullopt);
  EXPECT_EQ(base64_decode("ab!="), std::nullopt);
}

TEST(Base64, PaddingOnlyAtTheEnd) {
  // "====" used to decode to 00 and "=QUJ" to 01 05 09.
  for (std::string_view text : {"====", "=QUJ", "Q===", "QQ=A", "QU=J", "QUJD====", "QQ==QUJD", "QUJ D", " QUJ", "QUJ\n"})
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  // Two padding signs leave one byte in the last group of four, one sign leaves two, and none
  // leaves three.
  EXPECT_EQ(base64_decode("QQ=="), "A");
  EXPECT_EQ(base64_decode("QUI="), "AB");
  EXPECT_EQ(base64_decode("QUJD"), "ABC");
  EXPECT_EQ(base64_decode("QUJDQQ=="), "ABCA");
  // Plus is 62 and slash is 63, so the bits 111110 111111 111110 111111 regroup into fb ff bf.
  EXPECT_EQ(base64_decode("+/+/"), "\xfb\xff\xbf"s);
}
