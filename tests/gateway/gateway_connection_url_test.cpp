// Taking the gateway's WebSocket address apart for the opening handshake.
#include "gateway/gateway_connection_url.hpp"

#include <gtest/gtest.h>

namespace pelmar::gateway {
namespace {

TEST(GatewayAddress, WsAddressesGiveHostPortHeaderAndTarget) {
  struct Case {
    const char* url;
    WsAddress expected;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:18789", {"127.0.0.1", "18789", "127.0.0.1:18789", "/", false}},
      {"ws://127.0.0.1:18789/", {"127.0.0.1", "18789", "127.0.0.1:18789", "/", false}},
      {"WS://Localhost/gw?x=1&y=%20#frag", {"Localhost", "80", "Localhost", "/gw?x=1&y=%20", false}},
      {"ws://127.0.0.1:18789?token=a", {"127.0.0.1", "18789", "127.0.0.1:18789", "/?token=a", false}},
      {"ws://user:pw@127.0.0.1:1/p", {"127.0.0.1", "1", "127.0.0.1:1", "/p", false}},
      {"ws://[::1]:18789/", {"::1", "18789", "[::1]:18789", "/", false}},
      {"ws://host:/", {"host", "80", "host:", "/", false}},
      {"wss://127.0.0.1/", {"127.0.0.1", "443", "127.0.0.1", "/", true}},
      {"ws://my%2dhost:5", {"my-host", "5", "my%2dhost:5", "/", false}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ws_address(c.url);
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error();
    EXPECT_EQ(parsed->host, c.expected.host) << c.url;
    EXPECT_EQ(parsed->port, c.expected.port) << c.url;
    EXPECT_EQ(parsed->host_header, c.expected.host_header) << c.url;
    EXPECT_EQ(parsed->target, c.expected.target) << c.url;
    EXPECT_EQ(parsed->secure, c.expected.secure) << c.url;
  }
}

TEST(GatewayAddress, OtherAddressesFailWithWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "the address is not an absolute ws:// URL"},
      {"127.0.0.1:18789", "the address is not an absolute ws:// URL"},
      {"localhost:18789", "the gateway is reached over ws://, not localhost://"},
      {"//127.0.0.1:18789/", "the address is not an absolute ws:// URL"},
      {"ws://127.0.0.1:18789/a b", "the address is not an absolute ws:// URL"},
      {"http://127.0.0.1:18789/", "the gateway is reached over ws://, not http://"},
      {"ws:relative", "the address names no host"},
      {"ws:///path", "the address names no host"},
      {"ws://127.0.0.1:99999/", "the port 99999 is not a number from 0 to 65535"},
      {"ws://127.0.0.1:184467440737095516161/", "the port 184467440737095516161 is not a number from 0 to 65535"},
      {"ws://[v1.x]:1/", "the address names no usable host"},
      {"ws://[::1/", "the address is not an absolute ws:// URL"},
  };
  for (auto [url, error] : cases) {
    auto parsed = parse_ws_address(url);
    ASSERT_FALSE(parsed) << url;
    EXPECT_EQ(parsed.error(), error) << url;
  }
}

}  // namespace
}  // namespace pelmar::gateway
