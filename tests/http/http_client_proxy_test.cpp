// The proxy variables of the environment: a loopback host is always reached directly (the
// gateway's token and chat text never pass a proxy), any other host through the proxy named.
#include <gtest/gtest.h>

#include "shell/http_client.hpp"
#include "shell/pelmar_fetch.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using pelmar::testing::CannedResponse;
using pelmar::testing::HttpTestServer;
using pelmar::testing::RecordedRequest;
using pelmar::testing::ScopedEnv;

namespace {

// Stands in for a proxy: records what it is sent and answers every request itself, so a name
// that only it "resolves" (example.invalid) works through it.
struct ProxyStandIn {
  HttpTestServer server{[](const RecordedRequest& r) { return CannedResponse{.body = "via proxy " + r.target}; }};
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
};

// Clears every proxy variable curl reads, then sets the given ones.
struct ProxyEnvironment {
  ScopedEnv vars[8] = {{"http_proxy", nullptr},  {"HTTP_PROXY", nullptr}, {"https_proxy", nullptr},
                       {"HTTPS_PROXY", nullptr}, {"all_proxy", nullptr},  {"ALL_PROXY", nullptr},
                       {"no_proxy", nullptr},    {"NO_PROXY", nullptr}};
};

}  // namespace

TEST(HttpClientProxy, LoopbackHostsGoDirectWhateverTheEnvironmentSays) {
  ProxyStandIn proxy;
  HttpTestServer server([](const RecordedRequest& r) {
    return CannedResponse{.body = "direct " + r.method + " " + r.target + " " + r.header("authorization").value_or("")};
  });
  const std::string port = std::to_string(server.port());
  struct Setting {
    const char* name;
    const char* value;
  };
  // Each environment that names the proxy, with a no_proxy that does or does not exempt loopback.
  const std::vector<std::vector<Setting>> environments = {
      {{"http_proxy", "PROXY"}},
      {{"all_proxy", "PROXY"}},
      {{"ALL_PROXY", "PROXY"}},
      {{"http_proxy", "PROXY"}, {"no_proxy", ""}},
      {{"http_proxy", "PROXY"}, {"no_proxy", "example.org"}},
      {{"http_proxy", "PROXY"}, {"NO_PROXY", "other.test"}},
  };
  const std::vector<std::string> hosts = {"127.0.0.1", "localhost", "127.1", "LocalHost", "[::1]"};
  for (const auto& environment : environments) {
    ProxyEnvironment clean;
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& s : environment)
      set.push_back(std::make_unique<ScopedEnv>(s.name, std::string(s.value) == "PROXY" ? proxy.url().c_str() : s.value));
    for (const auto& host : hosts) {
      if (host == "[::1]") continue;  // the test server listens on IPv4 only; checked below
      const std::string url = "http://" + host + ":" + port + "/v1/models";
      auto answer = http::perform({.method = "POST", .url = url, .headers = {{"Authorization", "Bearer token"}}, .body = "hi"});
      ASSERT_TRUE(answer) << url << ": " << answer.error().describe();
      EXPECT_EQ(answer->body, "direct POST /v1/models Bearer token") << url;
    }
    // pelmar_fetch goes through the same place.
    auto fetched = pelmar_fetch({"GET", "http://127.0.0.1:" + port + "/x", {}, {}});
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(std::string(fetched->body.begin(), fetched->body.end()), "direct GET /x ");
  }
  EXPECT_TRUE(proxy.server.requests().empty()) << proxy.server.requests().front().target;
}

TEST(HttpClientProxy, IPv6LoopbackNeverReachesTheProxy) {
  ProxyStandIn proxy;
  ProxyEnvironment clean;
  ScopedEnv http_proxy("http_proxy", proxy.url().c_str());
  // Nothing listens on this port of ::1: the request fails to connect instead of asking the proxy.
  auto answer = http::perform({.url = "http://[::1]:9/readyz", .connect_timeout = std::chrono::milliseconds(2000)});
  EXPECT_FALSE(answer && answer->body.starts_with("via proxy"));
  EXPECT_TRUE(proxy.server.requests().empty());
}

TEST(HttpClientProxy, OtherHostsStillGoThroughTheProxy) {
  ProxyStandIn proxy;
  ProxyEnvironment clean;
  ScopedEnv http_proxy("http_proxy", proxy.url().c_str());
  auto answer = http::perform({.url = "http://example.invalid/pkg?a=1"});
  ASSERT_TRUE(answer) << answer.error().describe();
  EXPECT_EQ(answer->body, "via proxy http://example.invalid/pkg?a=1");
  ASSERT_EQ(proxy.server.requests().size(), 1u);
  EXPECT_EQ(proxy.server.requests()[0].target, "http://example.invalid/pkg?a=1");

  // no_proxy still exempts the hosts it names: this one then fails to resolve.
  {
    ScopedEnv no_proxy("no_proxy", "example.invalid");
    auto direct = http::perform({.url = "http://example.invalid/pkg"});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, http::ErrorKind::Connect);
  }
  EXPECT_EQ(proxy.server.requests().size(), 1u);
}

TEST(HttpClientProxy, ARedirectToLoopbackLeavesTheProxy) {
  HttpTestServer local([](const RecordedRequest& r) { return CannedResponse{.body = "local " + r.target}; });
  HttpTestServer proxy_server([&](const RecordedRequest& r) {
    if (r.target == "http://example.invalid/start")
      return CannedResponse{.status = 302, .reason = "Found", .headers = {{"Location", local.url("/landed")}}};
    return CannedResponse{.body = "proxy " + r.target};
  });
  ProxyEnvironment clean;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy_server.port());
  ScopedEnv http_proxy("http_proxy", proxy_url.c_str());
  auto answer = http::perform({.url = "http://example.invalid/start"});
  ASSERT_TRUE(answer) << answer.error().describe();
  EXPECT_EQ(answer->body, "local /landed");
  ASSERT_EQ(proxy_server.requests().size(), 1u);
  EXPECT_EQ(local.requests().size(), 1u);
}
