/*
 * Turns a gateway URL into the pieces the opening handshake needs, or into an error text. The URL
 * library first settles the grammar, the scheme and the presence of an authority; the authority is
 * then cut by hand from the original text into user part, host and port. The host takes one of two
 * routes, a bracketed IPv6 literal or a percent-decoded name. Host and port come out normalized
 * for connecting, while the host header keeps the input's spelling. The user part is checked and
 * then dropped.
 */
#include "gateway/gateway_connection_url.hpp"

#include <fmt/format.h>

#include <boost/url/grammar/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/ipv6_address_rule.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>
#include <optional>

namespace pelmar::gateway {

namespace urls = boost::urls;

namespace {

// Neither ":" nor "%" is in the set, so callers handle port separators and percent escapes
// themselves.
bool is_unreserved_or_sub_delim(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// -1 marks a non-digit, since 0 is a valid result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A registered name or IPv4 address, percent-decoded; nullopt when it holds other characters,
// also once decoded (a NUL or a "/" would make the name mean something else to the resolver).
std::optional<std::string> decoded_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%') {
      // An escape needs three characters: in "a%2" only two remain from the "%", so it is refused
      // before the digits are read.
      if (name.size() - i < 3) return std::nullopt;
      const int high = hex_value(name[i + 1]), low = hex_value(name[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Runs after decoding, so an escape cannot bring in what a literal may not: "%41" becomes 65,
    // "A", and passes, while "%2F" becomes "/" and fails.
    if (!is_unreserved_or_sub_delim(c)) return std::nullopt;
    out += c;
  }
  return out;
}

}  // namespace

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
  if (!view.has_authority()) return fail("the address names no host");

  // The authority is everything between "//" and the path, query or fragment, read here as
  // written: the URL parser stops at the first character it cannot place and reads the rest as
  // a path, which would turn "host:80:90" into port 80.
  std::string_view rest = url.substr(view.scheme().size() + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host_and_port = authority;
  if (auto at = authority.find('@'); at != std::string_view::npos) {
    host_and_port = authority.substr(at + 1);
    if (host_and_port.find('@') != std::string_view::npos) return fail("the address names its user twice");
    // A user part that looks like a host ("[::1]:1@elsewhere") would hide where the address goes.
    for (std::size_t i = 0; i < at; ++i) {
      const char c = authority[i];
      // The length test keeps both digits in front of the "@"; without it an escape could borrow
      // characters from the host.
      if (c == '%' && at - i >= 3 && hex_value(authority[i + 1]) >= 0 && hex_value(authority[i + 2]) >= 0) {
        i += 2;
      } else if (c != ':' && !is_unreserved_or_sub_delim(c)) {
        return fail("the address's user part holds characters a user name cannot");
      }
    }
  }

  std::string_view host_text = host_and_port;
  std::string_view port;
  bool has_port = false;
  if (host_and_port.starts_with('[')) {
    const auto close = host_and_port.find(']');
    if (close == std::string_view::npos) return fail("the address is not an absolute ws:// URL");
    host_text = host_and_port.substr(0, close + 1);
    const auto after = host_and_port.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      return fail(fmt::format("the address's host {} is followed by {}", host_text, after));
    has_port = !after.empty();
    if (has_port) port = after.substr(1);
    // Strips the brackets, "[::1]" to "::1"; the length is at least 2 because both brackets were
    // found.
    const auto inside = host_text.substr(1, host_text.size() - 2);
    if (inside.starts_with('v') || inside.starts_with('V')) return fail("the address names no usable host");
    auto ipv6 = urls::grammar::parse(inside, urls::ipv6_address_rule);
    if (!ipv6) return fail(fmt::format("the address's host {} is not an IPv6 address", host_text));
    address.host = std::string(inside);
  } else {
    // Splits at the first colon, so "host:80:90" yields the port text "80:90", which the digit
    // check below refuses.
    if (auto colon = host_and_port.find(':'); colon != std::string_view::npos) {
      host_text = host_and_port.substr(0, colon);
      port = host_and_port.substr(colon + 1);
      has_port = true;
    }
    auto name = decoded_name(host_text);
    if (!name) return fail(fmt::format("the address's host {} is not a host name or address", host_text));
    address.host = std::move(*name);
  }
  if (host_text.empty() || address.host.empty()) return fail("the address names no host");

  // A bare trailing colon, as in "host:", counts as no port.
  if (!has_port || port.empty()) {
    address.port = address.secure ? "443" : "80";
  } else {
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.find_first_not_of("0123456789") != std::string_view::npos || error != std::errc() ||
        end != port.data() + port.size() || value > 65535)
      return fail(fmt::format("the port {} is not a number from 0 to 65535", port));
    // Rewriting the number drops leading zeros: "0080" connects to "80", though the host header
    // still says "0080".
    address.port = std::to_string(value);
  }

  address.host_header = std::string(host_and_port);
  std::string_view target = rest.substr(authority.size());
  target = target.substr(0, target.find('#'));
  address.target = std::string(target);
  if (address.target.empty() || address.target.front() != '/') address.target.insert(0, "/");
  return address;
}

}  // namespace pelmar::gateway
