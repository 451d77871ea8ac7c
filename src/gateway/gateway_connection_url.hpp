#pragma once
// The gateway's WebSocket address, taken apart for the opening handshake.
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace pelmar::gateway {

struct WsAddress {
  std::string host;         // to resolve: a name or an address, IPv6 without brackets
  std::string port;         // decimal; the scheme's default when the address gives none
  std::string host_header;  // the Host header: host and port as written, without user info
  std::string target;       // path and query, at least "/"; the fragment is not sent
  bool secure = false;      // a wss address, which needs TLS
};

// ws and wss addresses only. Fails with a text that says what is wrong with the address.
Result<WsAddress> parse_ws_address(std::string_view url);

}  // namespace pelmar::gateway
