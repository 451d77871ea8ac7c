#pragma once
// How the web view finds the page's files: the app's own URI scheme, the key of a request
// inside the embedded front end, and the content type a file is served with.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar::platform {

// The scheme and origin the window's page is served from; nothing else counts as the app's own.
inline constexpr std::string_view kAppScheme = "pelmar";
inline constexpr std::string_view kAppOrigin = "pelmar://localhost";

struct WebAsset {
  std::string bytes;
  std::string mime;
};

// Answers a key such as "/index.html" with the file, or nothing when there is none.
using AssetSource = std::function<std::optional<WebAsset>(std::string_view key)>;

// True for URIs of the app's own origin (scheme and host compared exactly, any path).
bool is_app_uri(std::string_view uri);

// The asset key of an app URI: its path without query or fragment, percent-decoded;
// "/" becomes "/index.html". Nothing for other origins or for paths that leave the root.
std::optional<std::string> asset_key_for_uri(std::string_view uri);

// Content type by file extension (case-insensitive), "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view key);

}  // namespace pelmar::platform
