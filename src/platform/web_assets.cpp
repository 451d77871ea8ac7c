/*
 * Turns a request URI into a lookup key and a key into a content type. The origin is checked
 * first, then query and fragment are cut off, the path is decoded, and only the decoded text is
 * checked for forbidden parts. It touches no files: a key says what to look up, not that it
 * exists.
 */
#include "platform/web_assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace pelmar::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass, so decoded text is not decoded again: "%2541" gives "%41". "%2F" gives 2 * 16 + 15 =
// 47, a slash. A cut-off or non-hex escape such as "%4" or "%zz" rejects the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> asset_key_for_uri(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  std::string_view path = uri.substr(kAppOrigin.size());
  // Cut before decoding, so an escaped "%3F" stays part of the file name.
  path = path.substr(0, path.find_first_of("?#"));
  auto decoded = percent_decode(path);
  if (!decoded) return std::nullopt;
  std::string key = decoded->empty() ? "/" : *decoded;
  if (key.front() != '/') return std::nullopt;
  // Keys are exact paths inside the built front end; dot segments and NULs never name one.
  if (key.find('\0') != std::string::npos || key.find('\\') != std::string::npos) return std::nullopt;
  // Starts after the leading slash and compares whole segments: "/a/../b" is refused, "/a..b" is
  // not. Since the text is decoded, "/%2e%2e/b" is refused as well.
  for (size_t start = 1; start <= key.size();) {
    size_t end = key.find('/', start);
    std::string_view segment = std::string_view(key).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (key == "/") key = "/index.html";
  return key;
}

// The returned view points at string literals, so it outlives the key.
std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  }};
  size_t slash = key.rfind('/');
  size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  // Only the last dot counts, so "/app.min.JS" looks up ".js".
  std::string ext = lower(key.substr(dot));
  for (const auto& [suffix, mime] : kTypes) {
    if (ext == suffix) return mime;
  }
  return "application/octet-stream";
}

}  // namespace pelmar::platform
