#include "gateway/gateway_connection_url.hpp"

#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>

namespace pelmar::gateway {

namespace urls = boost::urls;

Result<WsAddress> parse_ws_address(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return fail("the address is not an absolute ws:// URL");
  const urls::url_view& view = *parsed;

  WsAddress address;
  switch (view.scheme_id()) {
    case urls::scheme::ws: break;
    case urls::scheme::wss: address.secure = true; break;
    default: return fail(fmt::format("the gateway is reached over ws://, not {}://", std::string_view(view.scheme())));
  }
  if (!view.has_authority() || view.encoded_host().empty()) return fail("the address names no host");
  if (view.host_type() == urls::host_type::ipvfuture) return fail("the address names no usable host");
  address.host = view.host_address();

  std::string_view port = view.port();
  if (port.empty()) {
    address.port = address.secure ? "443" : "80";
  } else {
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value > 65535)
      return fail(fmt::format("the port {} is not a number from 0 to 65535", port));
    address.port = std::to_string(value);
  }

  address.host_header = std::string_view(view.encoded_host_and_port());
  address.target = std::string_view(view.encoded_target());
  if (address.target.empty() || address.target.front() != '/') address.target.insert(0, "/");
  return address;
}

}  // namespace pelmar::gateway
