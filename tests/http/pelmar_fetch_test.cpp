/*
 * Drives pelmar_fetch against local test servers and compares both sides: what the server recorded
 * and the answer or error text the caller gets. The cases go from plain answers through request
 * checks, redirects and limits to connection reuse, logging and parallel calls. A few tests skip
 * the network and call the request reader, the header collector and the URL normaliser directly.
 * Error texts are compared by prefix or in full, so their wording is part of what is fixed here.
 * Connections may outlive a call, which is why connection counts are checked beside request
 * counts.
 */
#include "shell/pelmar_fetch.hpp"

#include "common/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/http_test_server.hpp"

namespace pelmar {
namespace {

using nlohmann::json;
using testing::CannedResponse;
using testing::HttpTestServer;
using testing::RecordedRequest;

// The braces leave body an empty optional, which means no body at all; a body of zero bytes would
// be an empty vector.
PelmarHttpRequest get(std::string url) { return {.method = "GET", .url = std::move(url), .headers = {}, .body = {}}; }

// The texts are compared in full because plain nlohmann json sorts its keys: status before headers
// comes out only if to_json keeps the order of insertion. The body is written as byte numbers, 104
// and 105 for "hi".
TEST(PelmarFetch, AnswersTheRecordWithItsMembersInOrder) {
  HttpTestServer server([](const RecordedRequest&) {
    return CannedResponse{.status = 200, .reason = "Fine", .headers = {{"X-One", "1"}}, .body = "hi"};
  });
  auto answer = pelmar_fetch(get(server.url("/path?q=1")));
  // The text after << is evaluated only if the check fails, so error() is not called on a good
  // answer. The same holds for the checks below.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_json(*answer).dump(),
            R"({"status":200,"status_text":"OK","headers":[["x-one","1"],["content-length","2"]],"url":")" +
                server.url("/path?q=1") + R"(","body":[104,105]})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/path?q=1");
  EXPECT_EQ(seen[0].header("user-agent"), "pelmar/0.1.0");
  EXPECT_EQ(seen[0].header("accept"), "*/*");
  // A GET without a body states no length. Nor does the client offer compression or send a cookie
  // of its own.
  EXPECT_FALSE(seen[0].header("content-length"));
  EXPECT_FALSE(seen[0].header("accept-encoding"));
  EXPECT_FALSE(seen[0].header("cookie"));
}

// Both x-a values end up side by side although a cookie came between them, and names are lower
// case. The value with bytes outside ASCII becomes empty while its name stays, so a caller can
// still see that the header was sent. A tab inside a value is kept.
TEST(PelmarFetch, GroupsRepeatedResponseHeadersAndBlanksNonAsciiValues) {
  HttpTestServer server([](const RecordedRequest&) {
    return CannedResponse{.headers = {{"X-A", "1"},
                                      {"Set-Cookie", "a=1"},
                                      {"x-a", "2"},
                                      {"Set-Cookie", "b=2"},
                                      {"X-Text", "caf\xc3\xa9"},
                                      {"X-Tab", "a\tb"}}};
  });
  auto answer = pelmar_fetch(get(server.url()));
  ASSERT_TRUE(answer) << answer.error();
  http::HeaderList expected = {{"x-a", "1"},          {"x-a", "2"},   {"set-cookie", "a=1"}, {"set-cookie", "b=2"},
                               {"x-text", ""},        {"x-tab", "a\tb"}, {"content-length", "0"}};
  EXPECT_EQ(answer->headers, expected);
}

// The server sends "Made Up" each time, so any phrase that comes back was chosen by the client
// from the number. The codes 299, 418 and 999 have no phrase here and give an empty text, not an
// error.
TEST(PelmarFetch, StatusTextIsTheRegistryPhraseNotTheServers) {
  struct Case {
    int status;
    std::string expected;
  };
  const Case cases[] = {{200, "OK"}, {204, "No Content"}, {404, "Not Found"}, {299, ""},
                        {500, "Internal Server Error"}, {418, ""}, {999, ""}};
  for (const auto& c : cases) {
    HttpTestServer server([&](const RecordedRequest&) { return CannedResponse{.status = c.status, .reason = "Made Up"}; });
    auto answer = pelmar_fetch(get(server.url()));
    ASSERT_TRUE(answer) << c.status << ": " << answer.error();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->status_text, c.expected) << c.status;
  }
}

// The length header depends on the method as well as on the body: with no body, POST and PUT send
// "0" while GET and DELETE send no such header. For POST an empty vector gives the same result as
// no body.
TEST(PelmarFetch, SendsMethodBodyAndContentLengthByMethod) {
  struct Case {
    std::string method;
    std::optional<std::vector<std::uint8_t>> body;
    std::optional<std::string> content_length;  // nullopt: header absent
    std::string sent_body;
  };
  // The PATCH body holds a zero byte, so the expected string is built with an explicit length of
  // 3; otherwise it would end after "a". The last row shows that a lower-case method is sent as it
  // was given.
  const Case cases[] = {
      {"GET", std::nullopt, std::nullopt, ""},
      {"DELETE", std::nullopt, std::nullopt, ""},
      {"POST", std::nullopt, "0", ""},
      {"PUT", std::nullopt, "0", ""},
      {"POST", std::vector<std::uint8_t>{}, "0", ""},
      {"PATCH", std::vector<std::uint8_t>{'a', 0, 255}, "3", std::string("a\0\xff", 3)},
      {"POST", std::vector<std::uint8_t>(3000, 'x'), "3000", std::string(3000, 'x')},
      {"get", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    HttpTestServer server([](const RecordedRequest&) { return CannedResponse{}; });
    auto answer = pelmar_fetch({.method = c.method, .url = server.url(), .headers = {}, .body = c.body});
    ASSERT_TRUE(answer) << c.method << ": " << answer.error();
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].header("content-length"), c.content_length) << c.method;
    EXPECT_EQ(seen[0].body, c.sent_body) << c.method;
    // libcurl can add an Expect header to larger bodies and a form content type to a POST by
    // itself; neither may reach the server.
    EXPECT_FALSE(seen[0].header("expect"));
    EXPECT_FALSE(seen[0].header("content-type")) << c.method;
  }
}

// A repeated name is sent once for each pair, not merged or overwritten. User-Agent and Accept
// from the caller replace the defaults, so the server sees exactly one of each.
TEST(PelmarFetch, SendsEveryHeaderPairInOrderAndOwnDefaultsWin) {
  HttpTestServer server([](const RecordedRequest&) { return CannedResponse{}; });
  auto answer = pelmar_fetch({.method = "GET",
                              .url = server.url(),
                              .headers = {{"x-a", "1"}, {"User-Agent", "mine/2"}, {"x-a", "2"}, {"Accept", "text/plain"},
                                          {"x-empty", ""}, {"x-utf8", "\xe4\xb8\xad"}},
                              .body = {}});
  ASSERT_TRUE(answer) << answer.error();
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header_values("x-a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(seen.header_values("user-agent"), std::vector<std::string>{"mine/2"});
  EXPECT_EQ(seen.header_values("accept"), std::vector<std::string>{"text/plain"});
  // libcurl takes a header line with nothing after the colon as a request to drop that header, so
  // an empty value needs a different form to be sent at all.
  EXPECT_EQ(seen.header("x-empty"), "");
  // Values outside ASCII go out byte for byte, unlike those of an answer, which are blanked.
  EXPECT_EQ(seen.header("x-utf8"), "\xe4\xb8\xad");
}

// Covers header values with line breaks or a zero byte, bad header names, bad methods and URLs
// that are not http. A line break let through would put a header of its own into the request.
TEST(PelmarFetch, SpoiltRequestsFailBeforeAnythingIsSent) {
  struct Case {
    PelmarHttpRequest request;
    std::string error_prefix;
  };
  HttpTestServer server([](const RecordedRequest&) { return CannedResponse{}; });
  const std::string url = server.url();
  // The method has an error text of its own; the other rows share the builder error. The value
  // with the zero byte is given its length, 4, so that the zero is part of it.
  const Case cases[] = {
      {{"GET", url, {{"x-a", "line\r\nInjected: 1"}}, {}}, "Request failed: builder error"},
      {{"GET", url, {{"x-a", "new\nline"}}, {}}, "Request failed: builder error"},
      {{"GET", url, {{"x-a", std::string("nul\0", 4)}}, {}}, "Request failed: builder error"},
      {{"GET", url, {{"bad name", "v"}}, {}}, "Request failed: builder error"},
      {{"GET", url, {{"", "v"}}, {}}, "Request failed: builder error"},
      {{"", url, {}, {}}, "Invalid method: invalid HTTP method"},
      {{"GE T", url, {}, {}}, "Invalid method: invalid HTTP method"},
      {{"GET", "file:///etc/passwd", {}, {}}, "Request failed: builder error for url (file:///etc/passwd)"},
      {{"GET", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/", {}, {}}, "Request failed: builder error"},
      {{"GET", "gopher://127.0.0.1/", {}, {}}, "Request failed: builder error"},
      {{"GET", "not a url", {}, {}}, "Request failed: builder error"},
      {{"GET", "http://", {}, {}}, "Request failed: builder error"},
  };
  for (const auto& c : cases) {
    auto answer = pelmar_fetch(c.request);
    ASSERT_FALSE(answer) << c.request.url;
    EXPECT_TRUE(answer.error().starts_with(c.error_prefix)) << answer.error();
  }
  EXPECT_EQ(PelmarHttpRequest{}.method, "");
  // Compared in full, because the table checks only prefixes: for a bad header the message names
  // no URL, while the file row above expects one.
  auto exact = pelmar_fetch({"GET", url, {{"x-a", "a\r\nb"}}, {}});
  EXPECT_EQ(exact.error(), "Request failed: builder error");
  // No connection was even opened, so the checks ran before the client turned to the network.
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST(PelmarFetch, FollowsRedirectChainsUpToTen) {
  // /r/N redirects to /r/N-1; /r/0 answers.
  HttpTestServer server([](const RecordedRequest& r) {
    // The number after "/r/" is the count of redirects still to come, so /r/3 takes three hops and
    // four requests.
    if (r.target.starts_with("/r/")) {
      int n = std::stoi(r.target.substr(3));
      // The redirect has a body too, so a client that kept it would return "moved" in front of
      // "end".
      if (n > 0) return CannedResponse{.status = 302, .reason = "Found", .headers = {{"Location", "/r/" + std::to_string(n - 1)}}, .body = "moved"};
      return CannedResponse{.body = "end"};
    }
    return CannedResponse{.status = 404};
  });
  auto three = pelmar_fetch(get(server.url("/r/3")));
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->status, 200);
  EXPECT_EQ(three->url, server.url("/r/0"));
  EXPECT_EQ(std::string(three->body.begin(), three->body.end()), "end");

  auto ten = pelmar_fetch(get(server.url("/r/10")));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->url, server.url("/r/0"));

  // Ten hops lead from /r/11 to /r/1. Its answer would be the eleventh, so the call fails and the
  // error names /r/0, the target that was not fetched.
  auto eleven = pelmar_fetch(get(server.url("/r/11")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(),
            "Request failed: error following redirect for url (" + server.url("/r/0") + "): too many redirects");
}

// After a POST, 303 leads to a GET without the body; 307 repeats both method and body. The handler
// echoes what arrives, so "GET:" means that nothing followed the method.
TEST(PelmarFetch, RedirectsChangeMethodLikeBrowsersAndNeverLeaveHttp) {
  HttpTestServer server([](const RecordedRequest& r) {
    if (r.target == "/see-other") return CannedResponse{.status = 303, .reason = "See Other", .headers = {{"Location", "/done"}}};
    if (r.target == "/temporary") return CannedResponse{.status = 307, .reason = "x", .headers = {{"Location", "/done"}}};
    if (r.target == "/to-file") return CannedResponse{.status = 302, .reason = "Found", .headers = {{"Location", "file:///etc/passwd"}}};
    return CannedResponse{.body = r.method + ":" + r.body};
  });
  auto see_other = pelmar_fetch({"POST", server.url("/see-other"), {}, std::vector<std::uint8_t>{'a', 'b'}});
  ASSERT_TRUE(see_other) << see_other.error();
  EXPECT_EQ(std::string(see_other->body.begin(), see_other->body.end()), "GET:");

  auto temporary = pelmar_fetch({"PUT", server.url("/temporary"), {}, std::vector<std::uint8_t>{'a', 'b'}});
  ASSERT_TRUE(temporary) << temporary.error();
  EXPECT_EQ(std::string(temporary->body.begin(), temporary->body.end()), "PUT:ab");

  // The scheme is checked for redirect targets as well as for the first URL. The error names the
  // target, not the address that was asked for.
  auto to_file = pelmar_fetch(get(server.url("/to-file")));
  ASSERT_FALSE(to_file);
  EXPECT_TRUE(to_file.error().starts_with("Request failed: error following redirect for url (file:///etc/passwd)"))
      << to_file.error();
  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/etc/passwd");
}

// Credentials go along to the same origin only, whether libcurl follows (GET) or the client
// does (PUT); headers that describe a body are dropped when 303 turns the request into a GET.
TEST(PelmarFetch, RedirectsCarryCredentialsToTheSameOriginOnly) {
  // Both servers run on the local host and differ in port alone, which is enough to make them
  // different origins.
  HttpTestServer other([](const RecordedRequest&) { return CannedResponse{.body = "other"}; });
  HttpTestServer server([&](const RecordedRequest& r) {
    if (r.target == "/away") return CannedResponse{.status = 302, .reason = "Found", .headers = {{"Location", other.url("/there")}}};
    if (r.target == "/here") return CannedResponse{.status = 307, .reason = "x", .headers = {{"Location", "/done"}}};
    if (r.target == "/see-other") return CannedResponse{.status = 303, .reason = "See Other", .headers = {{"Location", "/done"}}};
    return CannedResponse{.body = "done"};
  });
  const std::vector<std::pair<std::string, std::string>> credentials = {
      {"Authorization", "Bearer secret"}, {"Cookie", "session=1"}, {"Proxy-Authorization", "Basic eA=="}};
  struct Case {
    std::string method;
    std::string target;
    bool same_origin;
  };
  for (const Case& c : {Case{"GET", "/away", false}, Case{"PUT", "/away", false}, Case{"GET", "/here", true},
                        Case{"PUT", "/here", true}}) {
    std::optional<std::vector<std::uint8_t>> body;
    if (c.method == "PUT") body = std::vector<std::uint8_t>{'x'};
    // A GET with only the two headers libcurl guards itself is followed by libcurl.
    auto sent = credentials;
    // Proxy-Authorization is the last entry, so dropping it leaves Authorization and Cookie for
    // the GET cases. The PUT cases send all three.
    if (c.method == "GET") sent.pop_back();
    auto answer = pelmar_fetch({c.method, server.url(c.target), sent, body});
    ASSERT_TRUE(answer) << c.method << " " << c.target << ": " << answer.error();
    // The last request is looked up at the server where the redirect ends, as that is where the
    // credentials must or must not show up.
    const auto seen = c.same_origin ? server.requests() : other.requests();
    ASSERT_FALSE(seen.empty());
    for (const auto& [name, value] : sent) {
      EXPECT_EQ(seen.back().header(name), c.same_origin ? std::optional<std::string>(value) : std::nullopt)
          << c.method << " " << c.target << " " << name;
    }
  }
  auto see_other = pelmar_fetch({"POST", server.url("/see-other"), {{"Content-Type", "text/plain"}}, std::vector<std::uint8_t>{'a'}});
  ASSERT_TRUE(see_other) << see_other.error();
  // The POST was recorded first, so the last entry is the GET that followed the 303.
  const auto last = server.requests().back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_FALSE(last.header("content-type"));
}

// The server sends 10 of 1000 bytes and then pauses for 20 seconds, far beyond the limit of 300
// ms. Because the head has already arrived, the error speaks of reading the body.
TEST(PelmarFetch, AStalledBodyHitsTheTimeLimit) {
  HttpTestServer server([](const RecordedRequest&) {
    return CannedResponse{.body = std::string(1000, 'x'), .stall = std::chrono::seconds(20), .partial_body = 10};
  });
  auto answer = pelmar_fetch(get(server.url()), {.total_timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed to read response body: error reading response body for url ("))
      << answer.error();
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
}

// Here the same limit runs out before any head arrives, so the failure is one of sending the
// request. Callers can tell the two stages apart by the text.
TEST(PelmarFetch, ASilentServerFailsTheRequest) {
  HttpTestServer server([](const RecordedRequest&) {
    return CannedResponse{.raw = std::string(), .stall = std::chrono::seconds(20)};
  });
  auto answer = pelmar_fetch(get(server.url()), {.total_timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Request failed: error sending request for url (")) << answer.error();
}

// The limit is inclusive: 5000 bytes fail against 4096 but pass against exactly 5000. Too large a
// body gives an error, not a shortened answer.
TEST(PelmarFetch, ABodyPastTheLimitFailsClearly) {
  HttpTestServer server([](const RecordedRequest&) { return CannedResponse{.body = std::string(5000, 'x')}; });
  auto answer = pelmar_fetch(get(server.url()), {.max_body_bytes = 4096});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed to read response body: ")) << answer.error();
  EXPECT_NE(answer.error().find("larger than 4096 bytes"), std::string::npos) << answer.error();
  auto fits = pelmar_fetch(get(server.url()), {.max_body_bytes = 5000});
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->body.size(), 5000u);
}

TEST(PelmarFetch, ARefusedConnectionFails) {
  std::string url;
  {
    // The server lives only in this block, so by the time of the request nothing should listen on
    // its port, while the URL text remains.
    HttpTestServer server([](const RecordedRequest&) { return CannedResponse{}; });
    url = server.url("/gone");
  }
  auto answer = pelmar_fetch(get(url));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Request failed: error sending request for url (" + url + ")"))
      << answer.error();
}

// An error status is still an answer, so the call succeeds and the caller has to look at status.
// The compressed bytes are not unpacked, and the content-encoding header stays so that the caller
// can do it.
TEST(PelmarFetch, ErrorStatusesAndCompressedBodiesComeBackAsTheyAre) {
  // The length is given because the data contains zero bytes, which would otherwise end the string
  // early.
  const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  HttpTestServer server([&](const RecordedRequest&) {
    return CannedResponse{.status = 404, .reason = "Nope", .headers = {{"Content-Encoding", "gzip"}}, .body = gz};
  });
  auto answer = pelmar_fetch(get(server.url()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->status_text, "Not Found");
  EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), gz);
  EXPECT_EQ(answer->headers.at(0), (std::pair<std::string, std::string>{"content-encoding", "gzip"}));
}

// Five calls over a single connection show that it is kept after a call returns and that each
// answer is read to its end.
TEST(PelmarFetch, KeepsTheConnectionAliveBetweenCalls) {
  HttpTestServer server([](const RecordedRequest&) { return CannedResponse{.body = "ok"}; });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pelmar_fetch(get(server.url())));
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.connection_count(), 1u);
}

// By the rules of HTTP a HEAD answer has no body, so the client must not wait for one.
TEST(PelmarFetch, HeadAnswersWithoutBody) {
  HttpTestServer server([](const RecordedRequest&) { return CannedResponse{.body = "not sent"}; });
  auto answer = pelmar_fetch({"HEAD", server.url(), {}, {}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->body.empty());
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

// A request may come as an object or as an array of its members in the order method, url, headers,
// body. The body may be left out in both forms; the other three are required.
TEST(PelmarFetchReader, ReadsBothFormsWithTheReaderTexts) {
  struct Case {
    json value;
    // A parsed json object holds each key once, so repeated names cannot be found in it and are
    // handed to the reader separately.
    std::vector<std::string> duplicates;
    std::string error;  // empty: reads
  };
  // Unknown members are ignored and names are case sensitive, so "Method" counts as missing. Body
  // entries must be whole numbers from 0 to 255: 256 and -1 are invalid values, 1.5 an invalid
  // type. An array of 3 reads, one of 2 is too short and one of 5 too long; header pairs are held
  // to exactly 2 in the same way.
  const Case cases[] = {
      {json::parse(R"({"method":"GET","url":"u","headers":[["a","b"]],"body":null,"extra":1})"), {}, ""},
      {json::parse(R"({"method":"POST","url":"u","headers":[],"body":[0,255]})"), {}, ""},
      {json::parse(R"(["GET","u",[]])"), {}, ""},
      {json::parse(R"(["GET","u",[],[1]])"), {}, ""},
      {json::parse(R"({"url":"u","headers":[]})"), {}, "missing field `method`"},
      {json::parse(R"({"method":"GET","headers":[]})"), {}, "missing field `url`"},
      {json::parse(R"({"method":"GET","url":"u"})"), {}, "missing field `headers`"},
      {json::parse(R"({"Method":"GET","url":"u","headers":[]})"), {}, "missing field `method`"},
      {json::parse(R"({"method":"GET","url":"u","headers":[]})"), {"url"}, "duplicate field `url`"},
      {json::parse(R"({"method":5,"url":"u","headers":[]})"), {}, "invalid type: integer `5`, expected a string"},
      {json::parse(R"({"method":"GET","url":null,"headers":[]})"), {}, "invalid type: null, expected a string"},
      {json::parse(R"({"method":"GET","url":"u","headers":{}})"), {}, "invalid type: map, expected a sequence"},
      {json::parse(R"({"method":"GET","url":"u","headers":[["a"]]})"), {}, "invalid length 1, expected a tuple of size 2"},
      {json::parse(R"({"method":"GET","url":"u","headers":[["a","b","c"]]})"), {}, "invalid length 3, expected fewer elements in array"},
      {json::parse(R"({"method":"GET","url":"u","headers":["a"]})"), {}, "invalid type: string \"a\", expected a tuple of size 2"},
      {json::parse(R"({"method":"GET","url":"u","headers":[["a",1]]})"), {}, "invalid type: integer `1`, expected a string"},
      {json::parse(R"({"method":"GET","url":"u","headers":[],"body":[256]})"), {}, "invalid value: integer `256`, expected u8"},
      {json::parse(R"({"method":"GET","url":"u","headers":[],"body":[-1]})"), {}, "invalid value: integer `-1`, expected u8"},
      {json::parse(R"({"method":"GET","url":"u","headers":[],"body":[1.5]})"), {}, "invalid type: floating point `1.5`, expected u8"},
      {json::parse(R"({"method":"GET","url":"u","headers":[],"body":"abc"})"), {}, "invalid type: string \"abc\", expected a sequence"},
      {json::parse(R"(["GET","u"])"), {}, "invalid length 2, expected struct PelmarHttpRequest with 4 elements"},
      {json::parse(R"(["GET","u",[],null,1])"), {}, "invalid length 5, expected fewer elements in array"},
      {json::parse(R"(5)"), {}, "invalid type: integer `5`, expected struct PelmarHttpRequest"},
      {json::parse(R"("x")"), {}, "invalid type: string \"x\", expected struct PelmarHttpRequest"},
      {json::parse(R"(true)"), {}, "invalid type: boolean `true`, expected struct PelmarHttpRequest"},
  };
  for (const auto& c : cases) {
    auto read = read_pelmar_http_request(c.value, c.duplicates);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.value.dump() << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.value.dump();
      EXPECT_EQ(read.error(), c.error) << c.value.dump();
    }
  }
  auto array_form = read_pelmar_http_request(json::parse(R"(["PUT","http://x/",[["a","b"]],[7]])"));
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, (PelmarHttpRequest{"PUT", "http://x/", {{"a", "b"}}, std::vector<std::uint8_t>{7}}));
  // A body that was left out stays distinct from an empty one after reading.
  auto no_body = read_pelmar_http_request(json::parse(R"(["GET","http://x/",[]])"));
  ASSERT_TRUE(no_body);
  EXPECT_FALSE(no_body->body.has_value());
}

// Groups are ordered by the first arrival of a name in any case, and values keep their order
// within a group. "B" came first, so both of its values precede those of "a", although "b" arrived
// after "a". The control character 0x7f blanks its value but leaves the entry.
TEST(PelmarFetchHeaders, CollectsByFirstArrival) {
  http::HeaderList raw = {{"B", "1"}, {"a", "x"}, {"b", "2"}, {"C", "\x7f"}, {"A", "y"}, {"D", ""}};
  http::HeaderList expected = {{"b", "1"}, {"b", "2"}, {"a", "x"}, {"a", "y"}, {"c", ""}, {"d", ""}};
  EXPECT_EQ(collect_response_headers(raw), expected);
}

// Scheme and host become lower case, a missing path becomes "/" and the default port is dropped.
// Another port, the query and the fragment stay.
TEST(HttpClient, NormalisesUrls) {
  EXPECT_EQ(http::normalise_url("HTTP://Example.COM"), "http://example.com/");
  EXPECT_EQ(http::normalise_url("http://a:80/x"), "http://a/x");
  EXPECT_EQ(http::normalise_url("https://a:8443/x?y#z"), "https://a:8443/x?y#z");
}

}  // namespace
}  // namespace pelmar

namespace pelmar {
namespace {

// The line has the URL that was asked for, /from, but the status and body length of the final
// answer from /to: 201 and 3 bytes for "abc". The second call fails on its header and must add no
// such line.
TEST(PelmarFetchLog, LogsOneCompletedLineWithTheRequestUrl) {
  testing::HttpTestServer server([](const testing::RecordedRequest& r) {
    if (r.target == "/from") return testing::CannedResponse{.status = 302, .reason = "Found", .headers = {{"Location", "/to"}}};
    return testing::CannedResponse{.status = 201, .body = "abc"};
  });
  std::vector<std::string> lines;
  pelmar::log::set_capture([&](pelmar::log::Level level, std::string_view target, std::string_view message) {
    if (level == pelmar::log::Level::Info && target == pelmar::log::kGateway) lines.emplace_back(message);
  });
  auto answer = pelmar_fetch({"POST", server.url("/from"), {}, std::vector<std::uint8_t>{'x'}});
  auto failed = pelmar_fetch({"GET", server.url("/x"), {{"a", "\n"}}, {}});
  // The capture refers to the local lines, and a failed ASSERT returns at once. It is therefore
  // removed before the first check, so that it cannot outlive them.
  pelmar::log::set_capture({});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_FALSE(failed);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "pelmar_fetch completed method=POST url=" + server.url("/from") + " status=201 body_len=3");
}

}  // namespace
}  // namespace pelmar

namespace pelmar {
namespace {

// Each path holds the thread and call number, so it is unique, and the body repeats it after the
// server's letter. An answer delivered to the wrong call would not match and would lower the
// count.
TEST(PelmarFetchConcurrency, CallsSideBySideShareThePoolSafely) {
  testing::HttpTestServer a([](const testing::RecordedRequest& r) { return testing::CannedResponse{.body = "a" + r.target}; });
  testing::HttpTestServer b([](const testing::RecordedRequest& r) { return testing::CannedResponse{.body = "b" + r.target}; });
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto& server = (i + t) % 2 ? a : b;
        const std::string path = "/" + std::to_string(t) + "-" + std::to_string(i);
        auto answer = pelmar_fetch({"GET", server.url(path), {}, {}});
        const std::string expected = std::string(&server == &a ? "a" : "b") + path;
        if (answer && std::string(answer->body.begin(), answer->body.end()) == expected) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 160);
  // Each thread sends half of its 20 calls to either server, which makes 80 for each. One
  // connection per call would therefore exceed the bound of 18 by far.
  EXPECT_EQ(a.requests().size() + b.requests().size(), 160u);
  // Connections are kept for reuse: at most one per thread is opened anew beyond the ten kept.
  EXPECT_LE(a.connection_count(), 8u + 10u);
  EXPECT_LE(b.connection_count(), 8u + 10u);
}

}  // namespace
}  // namespace pelmar

namespace pelmar {
namespace {

// The reply has no status line, so its text must not be passed on as a body. It fails at the same
// stage, and with the same wording, as a connection that is refused.
TEST(PelmarFetchGarbage, AnAnswerThatIsNotHttpFailsTheRequest) {
  testing::HttpTestServer server([](const testing::RecordedRequest&) {
    return testing::CannedResponse{.raw = std::string("hello there\r\n\r\n")};
  });
  auto answer = pelmar_fetch({"GET", server.url(), {}, {}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Request failed: error sending request for url (" + server.url() + ")"))
      << answer.error();
}

}  // namespace
}  // namespace pelmar
