// Taking the gateway's WebSocket address apart for the opening handshake.
#include "gateway/gateway_connection_url.hpp"

#include <gtest/gtest.h>

namespace pelmar::gateway {
namespace {

// Runs tables of URLs through parse_ws_address, one table for addresses it takes apart and one for
// those it refuses. An accepted address must match in all five fields, a refused one in the exact
// error text, and each failed check prints its URL.
TEST(GatewayAddress, WsAddressesGiveHostPortHeaderAndTarget) {
  struct Case {
    const char* url;
    WsAddress expected;
  };
  // The host is what gets connected to, so it is percent-decoded and loses its IPv6 brackets,
  // while the header keeps the authority as written, minus the user part: my%2dhost:5 gives host
  // my-host but header my%2dhost:5. A missing or empty port becomes 80, or 443 for wss, and 018789
  // becomes 18789 in the port only. The target keeps its escapes, drops the fragment and gains a
  // slash when the path is empty, so ?token=a becomes /?token=a.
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
      // A name that begins like an IPv4 address is a name.
      {"ws://1.2.3.4.nip.io:18789/", {"1.2.3.4.nip.io", "18789", "1.2.3.4.nip.io:18789", "/", false}},
      {"ws://1.2.3.4.nip.io", {"1.2.3.4.nip.io", "80", "1.2.3.4.nip.io", "/", false}},
      {"ws://h:018789/x", {"h", "18789", "h:018789", "/x", false}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ws_address(c.url);
    // An ASSERT, because the fields below exist only on success; a failure here also ends the
    // loop, leaving later cases unchecked.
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
      // The authority is a host and an all-digit port, nothing else.
      {"ws://localhost:187a89/", "the port 187a89 is not a number from 0 to 65535"},
      {"ws://h:80:90/", "the port 80:90 is not a number from 0 to 65535"},
      {"ws://h:+80/", "the port +80 is not a number from 0 to 65535"},
      {"ws://a@b@c:1/", "the address names its user twice"},
      {"wss://[::1]:4480.0.0@=1#f", "the address's user part holds characters a user name cannot"},
      {"ws://[::1]x:1/", "the address's host [::1] is followed by x:1"},
      {"ws://evil%00.localhost:1/", "the address's host evil%00.localhost is not a host name or address"},
      {"ws://a%2fb:1/", "the address's host a%2fb is not a host name or address"},
      {"ws://:18789/", "the address names no host"},
      {"ws://user@:18789/", "the address names no host"},
  };
  for (auto [url, error] : cases) {
    auto parsed = parse_ws_address(url);
    // The error may be read only once the parse is known to have failed.
    ASSERT_FALSE(parsed) << url;
    EXPECT_EQ(parsed.error(), error) << url;
  }
}

}  // namespace
}  // namespace pelmar::gateway
