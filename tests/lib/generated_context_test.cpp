/*
 * Pins down what the generated context holds, so that a changed setting shows up as a failed
 * expectation. A context joins configuration, package data and permissions with an asset store
 * built from the given source. Two builds have to be equal in value while each has a store of its
 * own. Further tests cover the default icon's pixels, version parsing and the form of the built-in
 * chat address.
 */
#include "lib/chat_base_url.hpp"
#include "lib/generated_context.hpp"

#include <gtest/gtest.h>

using namespace pelmar;

TEST(GeneratedContext, TwoBuildsAreEqualAndCarryTheFixedValues) {
  auto a = generated_context(embedded_asset_source());
  auto b = generated_context(embedded_asset_source());
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // The contexts are equal although their asset pointers differ, so the comparison cannot rest on
  // the addresses of the stores.
  EXPECT_TRUE(*a == *b);
  EXPECT_NE(a->assets.get(), b->assets.get());  // each context owns its own

  const ApplicationConfig& c = a->config;
  EXPECT_EQ(c.product_name, "pelmar");
  EXPECT_EQ(c.version, "1.4.0");
  EXPECT_EQ(c.identifier, "com.corvane.pelmar");
  EXPECT_FALSE(c.main_binary_name);
  EXPECT_FALSE(c.security.csp);
  EXPECT_FALSE(c.security.dev_csp);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol.enabled);
  EXPECT_TRUE(c.security.asset_protocol.scope.empty());
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_FALSE(c.with_global_api);
  EXPECT_EQ(c.build.dev_url, "http://localhost:1422/");
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                     "icons/128x128@2x.png", "icons/icon.icns",
                                                     "icons/icon.ico"}));
  // An empty object is not the same as JSON null, so a plugins value left at null would fail here.
  EXPECT_EQ(c.plugins, nlohmann::json::object());

  const PackageInfo& p = a->package_info;
  EXPECT_EQ(p.name, "pelmar");
  // The same version as the text in the configuration, here split into its parts with no
  // pre-release or build label.
  EXPECT_EQ(p.version, (SemVer{1, 4, 0, "", ""}));
  EXPECT_EQ(p.authors, "you");
  EXPECT_EQ(p.description.size(), 11u);
  EXPECT_EQ(p.code_package_name, "pelmar");

  EXPECT_FALSE(a->app_icon);
  EXPECT_FALSE(a->tray_icon);
  EXPECT_FALSE(a->global_scripts);
  // The permission table tests list these 104 commands by name, so a changed grant has to be
  // entered there as well.
  EXPECT_EQ(a->permissions.allowed_commands.size(), 104u);
  ASSERT_TRUE(a->assets);
  EXPECT_EQ(a->assets->script_hashes("/index.html").size(), 2u);
  EXPECT_TRUE(a->assets->lookup("/index.html"));
}

TEST(GeneratedContext, TheOneWindowIsMain) {
  auto ctx = generated_context(embedded_asset_source());
  ASSERT_TRUE(ctx);
  // Stops the test before the index below can go past an empty list.
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const WindowConfig& w = ctx->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  // Comparing doubles exactly works here because whole numbers of this size have an exact
  // representation.
  EXPECT_EQ(w.width, 1120.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_FALSE(w.x || w.y || w.center);
  EXPECT_FALSE(w.min_width || w.max_width || w.min_height || w.max_height);
  EXPECT_EQ(w.title, "pelmar");
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.visible && w.focus && w.focusable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces);
  EXPECT_FALSE(w.content_protected || w.skip_taskbar);
  EXPECT_TRUE(w.shadow);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.incognito || w.use_https_scheme);
  EXPECT_TRUE(w.javascript_enabled);
  EXPECT_FALSE(w.devtools || w.user_agent || w.data_directory || w.proxy_url);
  EXPECT_TRUE(w.general_autofill);
}

TEST(GeneratedContext, DefaultWindowIconIsAFigureInATransparentBorder) {
  Icon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 * 32 pixels of four bytes make 4096. The test stops on another size because the lambdas
  // index without a check.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels lie row by row with alpha as the fourth byte, so (16, 16) is at (16 * 32 + 16) * 4 + 3
  // = 2115.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  // One pass walks all four edges, with x or y held at 0 or 31.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(alpha(i, 0), 0);
    EXPECT_EQ(alpha(0, i), 0);
    EXPECT_EQ(alpha(i, 31), 0);
    EXPECT_EQ(alpha(31, i), 0);
  }
  EXPECT_EQ(alpha(16, 16), 0xff);
  // The figure differs from the tile around it.
  auto red = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4]; };
  // Compares a point in the figure with one near the left side, at offsets 1600 and 2064. If both
  // were the same red, the figure could not be told from its tile by this channel.
  EXPECT_NE(red(16, 12), red(4, 16));
}

TEST(SemVerParse, AcceptsAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
    SemVer value;
  };
  // A version needs exactly three numbers, without leading zeros, and a label that is announced by
  // "-" or "+" may not be empty.
  const Case cases[] = {
      {"1.4.0", true, {1, 4, 0, "", ""}},
      {"0.0.1-rc.1+build.7", true, {0, 0, 1, "rc.1", "build.7"}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.4", false, {}},
      {"1.4.0.0", false, {}},
      {"01.4.0", false, {}},
      {"1.4.x", false, {}},
      {"", false, {}},
      {"1.4.0-", false, {}},
      {"1.4.0+", false, {}},
      {"-1.4.0", false, {}},
  };
  for (const Case& c : cases) {
    auto v = parse_semver(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    // The value is compared only for texts meant to parse, since the refused rows carry just a
    // default SemVer.
    if (v && c.ok) EXPECT_EQ(*v, c.value) << c.text;
  }
}

TEST(ChatBaseUrl, BuiltInIsHttpsWithoutTrailingSlash) {
  std::string_view url = built_in_chat_base_url();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_FALSE(url.ends_with("/")) << url;
  EXPECT_GT(url.size(), 8u);
}
