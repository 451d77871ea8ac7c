// The per-request hooks of the shared HTTP client: stopping after the head, streaming the
// body, refusing a redirect.
#include <gtest/gtest.h>

#include "shell/http_client.hpp"
#include "support/http_test_server.hpp"

using namespace pelmar;
using pelmar::testing::CannedResponse;
using pelmar::testing::HttpTestServer;
using pelmar::testing::RecordedRequest;

// The server sends /moved on to /gone, which answers 404 with 5000 bytes. The first run stops
// after the head, the second reads on, with the same request object.
TEST(HttpClientHooks, OnHeadSeesTheFinalHeadAndCanStopThere) {
  HttpTestServer server([](const RecordedRequest& r) {
    if (r.target == "/moved") return CannedResponse{.status = 302, .reason = "Found", .headers = {{"Location", "/gone"}}};
    return CannedResponse{.status = 404, .reason = "Not Found", .headers = {{"X-A", "1"}}, .body = std::string(5000, 'x')};
  });
  std::vector<long> heads;
  std::size_t body_bytes = 0;
  http::Request request;
  request.url = server.url("/moved");
  // The hook must run for the last hop alone: a call for the 302 would add a second entry to heads
  // and fail the search for X-A, which that answer lacks.
  request.on_head = [&](long status, const http::HeaderList& headers) {
    heads.push_back(status);
    EXPECT_TRUE(std::any_of(headers.begin(), headers.end(), [](auto& h) { return h.first == "X-A"; }));
    // Returning false ends the transfer without making it an error: perform still gives a
    // response, with its status and an empty body.
    return false;
  };
  request.on_body = [&](std::string_view chunk) {
    body_bytes += chunk.size();
    return true;
  };
  auto response = http::perform(request);
  ASSERT_TRUE(response) << response.error().describe();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(heads, std::vector<long>{404});
  EXPECT_EQ(body_bytes, 0u);
  EXPECT_TRUE(response->body.empty());

  // Going on after the head streams the whole body.
  request.on_head = [&](long, const http::HeaderList&) { return true; };
  // body_bytes is still 0 from the stopped run, so the 5000 counted below belong to this run
  // alone.
  response = http::perform(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(body_bytes, 5000u);
}

TEST(HttpClientHooks, RefuseRedirectStopsBeforeTheNextHop) {
  HttpTestServer server([](const RecordedRequest& r) {
    if (r.target == "/a") return CannedResponse{.status = 302, .reason = "Found", .headers = {{"Location", "/b"}}};
    return CannedResponse{.body = "b"};
  });
  http::Request request;
  request.url = server.url("/a");
  std::vector<std::string> asked;
  // The text returned here refuses the hop and becomes the detail of the error.
  request.refuse_redirect = [&](const std::string& location) {
    asked.push_back(location);
    return std::string("not there");
  };
  auto refused = http::perform(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::ErrorKind::Redirect);
  EXPECT_EQ(refused.error().detail, "not there");
  ASSERT_EQ(asked.size(), 1u);
  // The server sent the relative "/b"; the hook is given the absolute URL it resolves to.
  EXPECT_EQ(asked[0], server.url("/b"));
  EXPECT_EQ(server.requests().size(), 1u);

  // With a hook that returns no text, the same request follows the redirect and gets the body of
  // /b.
  request.refuse_redirect = [](const std::string&) { return std::string(); };
  auto followed = http::perform(request);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->body, "b");
}

// A redirect status whose Location names no target is the answer itself: the caller's head hook
// sees it and its body is kept, so it reads as the error answer it is.
TEST(HttpClientHooks, ARedirectWithoutATargetIsTheAnswer) {
  // The answers are written out as raw bytes so that the Location line can be empty, blank or
  // absent exactly as meant. "not moved" is the 9 bytes that Content-Length states.
  const struct {
    const char* name;
    std::string raw;
  } cases[] = {
      {"empty Location", "HTTP/1.1 302 Found\r\nLocation:\r\nContent-Length: 9\r\n\r\nnot moved"},
      {"blank Location", "HTTP/1.1 307 Temporary Redirect\r\nLocation:  \t \r\nContent-Length: 9\r\n\r\nnot moved"},
      {"no Location", "HTTP/1.1 301 Moved Permanently\r\nContent-Length: 9\r\n\r\nnot moved"},
  };
  for (const auto& c : cases) {
    // The body takes one of two ways, into the response or to on_body, and must arrive whole by
    // either.
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ""));
      HttpTestServer server([&](const RecordedRequest&) { return CannedResponse{.raw = c.raw, .close = true}; });
      std::vector<long> heads;
      std::string streamed_body;
      http::Request request;
      request.url = server.url("/moved");
      request.on_head = [&](long status, const http::HeaderList&) {
        heads.push_back(status);
        return true;
      };
      if (streamed) request.on_body = [&](std::string_view chunk) {
        streamed_body += chunk;
        return true;
      };
      auto response = http::perform(request);
      ASSERT_TRUE(response) << response.error().describe();
      ASSERT_EQ(heads.size(), 1u);
      EXPECT_GE(heads[0], 301);
      EXPECT_EQ(response->status, heads[0]);
      EXPECT_EQ(streamed ? streamed_body : response->body, "not moved");
      // A single request shows that the client did not try to follow the answer anywhere.
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }
}

// Feeds single lines to the head parser, without a server. One ResponseHead is carried through all
// steps, so each expected value depends on the lines before it.
TEST(HttpClientHooks, ResponseHeadLines) {
  using pelmar::http::HeadLine;
  pelmar::http::ResponseHead head;
  // What the line should be taken for, and the status and number of headers held after it.
  struct Step {
    std::string_view line;
    HeadLine kind;
    long status;
    std::size_t headers;
  };
  // A status line starts a new head: after "HTTP/2 302" one header is collected, and the next
  // status line brings the count back to 0. The folded line and the one without a colon are
  // reported as headers but leave the count at 1. "20" has two digits, so its status reads as 0.
  const Step steps[] = {
      {"HTTP/1.1 100 Continue\r\n", HeadLine::Status, 100, 0},
      {"\r\n", HeadLine::End, 100, 0},
      {"HTTP/2 302\r\n", HeadLine::Status, 302, 0},
      {"Location:  /next \r\n", HeadLine::Header, 302, 1},
      {"  folded\r\n", HeadLine::Header, 302, 1},
      {"no colon\r\n", HeadLine::Header, 302, 1},
      {"\r\n", HeadLine::End, 302, 1},
      // A status must be three digits; "-12" used to read as -12.
      {"HTTP/1.1 -12 Odd\r\n", HeadLine::Status, 0, 0},
      {"HTTP/1.1 20\r\n", HeadLine::Status, 0, 0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(pelmar::http::read_head_line(head, step.line), step.kind) << step.line;
    EXPECT_EQ(head.status, step.status) << step.line;
    EXPECT_EQ(head.headers.size(), step.headers) << step.line;
  }
  pelmar::http::ResponseHead folded;
  for (std::string_view line : {"HTTP/1.1 200 OK\r\n", "X-A: one\r\n", "\ttwo\r\n"}) pelmar::http::read_head_line(folded, line);
  ASSERT_EQ(folded.headers.size(), 1u);
  // The line break and the tab that starts the continuation are joined into a single space.
  EXPECT_EQ(folded.headers[0], (std::pair<std::string, std::string>{"X-A", "one two"}));
}
