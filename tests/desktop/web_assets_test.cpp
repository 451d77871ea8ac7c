/*
 * Checks how app URIs become asset keys, which URIs belong to the app, and which content type a
 * key gets. Inputs go through one lookup function per test, and a failing table row prints its
 * input.
 */
#include "platform/web_assets.hpp"

#include <gtest/gtest.h>

using pelmar::platform::asset_key_for_uri;
using pelmar::platform::is_app_uri;
using pelmar::platform::mime_type_for;

TEST(WebAssets, KeyOfAnAppUri) {
  struct Case {
    const char* uri;
    std::optional<std::string> key;
  };
  // The whole host has to match, so "localhostx" and "localhost.evil.com" are refused. Query and
  // fragment are cut off and an empty path becomes "/index.html". Dot segments are looked for
  // after percent decoding, which is why "%2e%2e" is refused like "..".
  const Case cases[] = {
      {"pelmar://localhost/index.html", "/index.html"},
      {"pelmar://localhost/", "/index.html"},
      {"pelmar://localhost", "/index.html"},
      {"pelmar://localhost/assets/index-1a2b3c4d.js?v=1#top", "/assets/index-1a2b3c4d.js"},
      {"pelmar://localhost/a%20b.png", "/a b.png"},
      {"pelmar://localhost/assets/", "/assets/"},
      {"pelmar://localhost/../secret", std::nullopt},
      {"pelmar://localhost/assets/%2e%2e/x", std::nullopt},
      {"pelmar://localhost/a/./b", std::nullopt},
      {"pelmar://localhost/bad%2", std::nullopt},
      {"pelmar://localhost/bad%zz", std::nullopt},
      {"pelmar://localhost/nul%00", std::nullopt},
      {"pelmar://localhost.evil.com/index.html", std::nullopt},
      {"pelmar://localhostx/index.html", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
      {"pelmar://other/index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key_for_uri(c.uri), c.key) << c.uri;
}

TEST(WebAssets, AppOriginOnly) {
  EXPECT_TRUE(is_app_uri("pelmar://localhost/index.html"));
  // The host may be followed by a query without a slash, but a port makes it another origin.
  EXPECT_TRUE(is_app_uri("pelmar://localhost?x"));
  EXPECT_FALSE(is_app_uri("pelmar://localhost:8080/"));
  EXPECT_FALSE(is_app_uri("https://example.com/"));
  EXPECT_FALSE(is_app_uri("about:blank"));
  EXPECT_FALSE(is_app_uri(""));
}

TEST(WebAssets, ContentTypes) {
  // "/LOGO.SVG" shows that case is ignored, "/dir.d/file" that a dot in a directory name starts no
  // extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-deadbeef.js", "text/javascript"},
      {"/assets/index-deadbeef.css", "text/css"},
      {"/pelmaravatar.png", "image/png"},
      {"/LOGO.SVG", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& [key, mime] : cases) EXPECT_EQ(mime_type_for(key), mime) << key;
}
