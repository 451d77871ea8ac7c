// The gateway's WebSocket address against a reference reading of the RFC 3986 authority,
// written here from the grammar: whatever the address parser accepts has the host and port the
// text shows, and an authority that is not [userinfo "@"] host [":" port] is refused.
#include <optional>
#include <string>

#include "fuzz_contract.hpp"
#include "gateway/gateway_connection_url.hpp"

using namespace pelmar;

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hexdig(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool unreserved(char c) { return alpha(c) || digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// *( unreserved / pct-encoded / sub-delims / extra ), decoded; nullopt when it does not match.
std::optional<std::string> pct_run(std::string_view s, std::string_view extra) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      if (!hexdig(s[i + 1]) || !hexdig(s[i + 2])) return std::nullopt;
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (unreserved(s[i]) || sub_delim(s[i]) || extra.find(s[i]) != std::string_view::npos) {
      out += s[i];
    } else {
      return std::nullopt;
    }
  }
  return out;
}

struct Authority {
  std::string host;  // decoded; IPv6 without brackets
  std::string port;  // as written, maybe empty
  bool bracketed = false;
};

// authority = [ userinfo "@" ] host [ ":" port ]; host = IP-literal / IPv4address / reg-name.
// An IPv4address is also a reg-name, so reg-name alone decides. IP-literals are only checked
// for their brackets and characters; the parser's IPv6 reading is its own.
std::optional<Authority> reference_authority(std::string_view a) {
  Authority out;
  if (auto at = a.rfind('@'); at != std::string_view::npos) {
    if (!pct_run(a.substr(0, at), ":")) return std::nullopt;
    a = a.substr(at + 1);
  }
  std::string_view port;
  if (!a.empty() && a.front() == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    auto inside = a.substr(1, close - 1);
    for (char c : inside)
      if (!hexdig(c) && c != ':' && c != '.') return std::nullopt;
    out.host = std::string(inside);
    out.bracketed = true;
    auto rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    auto colon = a.find(':');
    auto name = pct_run(a.substr(0, colon), "");
    if (!name) return std::nullopt;
    out.host = *name;
    if (colon != std::string_view::npos) port = a.substr(colon + 1);
  }
  for (char c : port)
    if (!digit(c)) return std::nullopt;
  out.port = std::string(port);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    // Any text as given, and the text as the authority of a ws address.
    for (const std::string url : {std::string(text), "ws://" + std::string(text)}) {
      auto parsed = gateway::parse_ws_address(url);
      auto scheme_end = url.find("://");
      if (!parsed || scheme_end == std::string::npos) continue;
      std::string_view rest = std::string_view(url).substr(scheme_end + 3);
      auto authority = rest.substr(0, rest.find_first_of("/?#"));
      auto expected = reference_authority(authority);
      fuzz::require(expected.has_value(), "an accepted address has an RFC 3986 authority");
      fuzz::require(!expected->host.empty() && parsed->host == expected->host, "the host is the one written");
      // A decoded name holds only what a name may be written with: no NUL, no "/", no "@".
      if (!expected->bracketed)
        for (char c : parsed->host)
          fuzz::require(unreserved(c) || sub_delim(c), "a name holds only name characters");
      if (expected->port.empty()) {
        fuzz::require(parsed->port == (parsed->secure ? "443" : "80"), "no port is the scheme's default");
      } else {
        const auto first = expected->port.find_first_not_of('0');
        const std::string significant = first == std::string::npos ? "0" : expected->port.substr(first);
        fuzz::require(significant.size() <= 5 && std::stoul(significant) <= 65535, "a port past 65535 is refused");
        fuzz::require(parsed->port == std::to_string(std::stoul(significant)), "the port is the one written");
      }
      const auto at = authority.rfind('@');
      fuzz::require(parsed->host_header == authority.substr(at == std::string_view::npos ? 0 : at + 1),
                    "the Host header is the host and port as written");
      fuzz::require(!parsed->target.empty() && parsed->target.front() == '/', "the target starts with /");
      fuzz::require(parsed->target.find('#') == std::string::npos, "the fragment is not sent");
    }
  });
  return 0;
}
