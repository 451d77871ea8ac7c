/*
 * Decides which base URL the chat service is reached at. The environment value goes through a
 * chain of refusals covering the scheme, host, brackets, port and plain http, and is returned
 * unchanged when it passes them. chat_base_url_setting() keeps "not set" apart from "refused",
 * while chat_base_url() treats both as a reason to use the built-in URL.
 */
#include "lib/chat_base_url.hpp"

#include <cstdlib>

#include "common/utf8.hpp"

namespace pelmar {

std::string_view built_in_chat_base_url() { return PELMAR_CHAT_BASE_URL; }

Result<std::string> parse_chat_base_url(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("not UTF-8 text");
  // The base URL becomes the pattern "<base>/**" of the page's fetch scope: a pattern
  // character in it would admit other addresses than the service's.
  if (text.find_first_of("*{}") != std::string_view::npos) return fail("a pattern character");
  std::string_view rest;
  bool secure = false;
  if (text.starts_with("https://")) {
    rest = text.substr(8);
    secure = true;
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else {
    return fail("not an http or https URL");
  }
  auto authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return fail("no host");
  if (text.find_first_of("?#@ \t\r\n\\") != std::string_view::npos) return fail("a base URL has no query, fragment, user or spaces");
  if (text.ends_with("/")) return fail("a trailing slash");
  std::string_view host = authority;
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return fail("an unclosed IPv6 host");
    auto after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return fail("text after the host");
    // The brackets stay in the host, so it compares with "[::1]" below and its length marks where
    // a port may start.
    host = host.substr(0, close + 1);
    if (host.find('[', 1) != std::string_view::npos ||
        text.find_first_of("[]", text.size() - rest.size() + host.size()) != std::string_view::npos)
      return fail("a pattern character");
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return fail("no host");
  if (!host.starts_with("[") && text.find_first_of("[]") != std::string_view::npos) return fail("a pattern character");
  // Searching from the end of the host skips the colons inside an IPv6 address. The length and
  // digit tests come before std::stoul, which therefore neither throws nor overflows; "65535"
  // passes and "65536" is refused.
  if (auto port_start = authority.find(':', host.size()); port_start != std::string_view::npos) {
    auto port = authority.substr(port_start + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(port)) > 65535)
      return fail("an invalid port");
  }
  // The setting's own spellings of this machine, not every loopback form: the page's fetch scope
  // and the README name exactly these.
  if (!secure && host != "127.0.0.1" && host != "localhost" && host != "[::1]") {
    return fail("plain http only to a loopback host");
  }
  return std::string(text);
}

Result<std::optional<std::string>> chat_base_url_setting() {
  const char* value = std::getenv(kChatBaseUrlVariable);
  if (!value || !*value) return std::optional<std::string>();
  auto parsed = parse_chat_base_url(value);
  // The value may have been refused for not being UTF-8, so it is made printable first.
  if (!parsed) return fail(std::string(kChatBaseUrlVariable) + " ignored (" + parsed.error() + "): " + utf8_lossy(value));
  return std::optional<std::string>(std::move(*parsed));
}

std::string chat_base_url() {
  // The first test is for a refused setting, the second for one that is not set; a refusal is not
  // reported here.
  if (auto setting = chat_base_url_setting(); setting && *setting) return std::move(**setting);
  return std::string(built_in_chat_base_url());
}

}  // namespace pelmar
