/*
 * Nested value types make up one tree: ApplicationContext owns an ApplicationConfig, which owns
 * the windows and the security, build and bundle settings. Member initialisers carry the defaults,
 * so a default-constructed part is already filled in, while the product name, version, identifier
 * and window list start empty and have to be supplied. Equality runs down the whole tree through
 * defaulted operators, except in Icon and ApplicationContext, where a view and a pointer have to
 * be compared by content. parse_semver and generated_context report failure through Result.
 */
#pragma once
// The fixed description of the program that the desktop layer builds the application from:
// configuration, the window "main", package description, default window icon, the front
// end's permission table and the embedded front end. Built from constants only.
#include "common/result.hpp"
#include "lib/frontend_assets.hpp"
#include "lib/permissions.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pelmar {

enum class ScrollBarStyle { Default };

// An empty optional means that nothing was configured, which stays distinct from false, zero or an
// empty text. The defaulted equality takes in a newly added field by itself.
struct WindowConfig {
  // The permission check compares this label with the capability's window patterns.
  // main_capability lists only "main", so a window under another label gets no plugin command from
  // it.
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // served from the embedded front end
  double width = 1120;
  double height = 600;
  // Both are optional, because 0 is a real coordinate and can't double as "no position given".
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> prevent_overflow;
  std::string title = "pelmar";
  bool decorations = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  std::optional<std::string> window_effects, theme, background_color;
  std::optional<std::string> parent, window_classname;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool use_https_scheme = false;
  bool javascript_enabled = true;
  std::optional<bool> devtools;
  std::optional<std::string> user_agent, proxy_url, additional_browser_args, data_directory;
  std::optional<std::string> background_throttling;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool general_autofill = true;
  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> scope;
  friend bool operator==(const AssetProtocolConfig&, const AssetProtocolConfig&) = default;
};

struct SecurityConfig {
  // An absent policy and an empty one are different values here, and they compare unequal.
  std::optional<std::string> csp, dev_csp;
  bool freeze_prototype = false;
  bool disable_asset_csp_modification = false;
  AssetProtocolConfig asset_protocol;
  std::vector<nlohmann::json> capabilities;  // inline capabilities: none
  // Empty optional and JSON null are two separate states; code that reads this has to test the
  // optional first.
  std::optional<nlohmann::json> headers;
  friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

struct BuildConfig {
  std::string dev_url = "http://localhost:1422/";
  std::string frontend_dist = "../dist";
  std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
  std::vector<std::string> features;
  std::vector<std::string> additional_watch_folders;
  bool remove_unused_commands = false;
  friend bool operator==(const BuildConfig&, const BuildConfig&) = default;
};

struct BundleConfig {
  std::vector<std::string> icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                   "icons/icon.icns", "icons/icon.ico"};
  std::optional<std::string> publisher, homepage, copyright, license, license_file, category;
  std::optional<std::string> short_description, long_description;
  std::vector<std::string> resources, external_bin, file_associations;
  friend bool operator==(const BundleConfig&, const BundleConfig&) = default;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<nlohmann::json> tray_icon;
  bool macos_private_api = false;
  bool with_global_api = false;
  bool enable_gtk_app_id = false;
  BuildConfig build;
  BundleConfig bundle;
  // A default-constructed json is null, not {}. Starting from an object lets keys be looked up at
  // once and makes a context without plugin settings equal to one that was given {}.
  nlohmann::json plugins = nlohmann::json::object();
  friend bool operator==(const ApplicationConfig&, const ApplicationConfig&) = default;
};

// Equality includes the build metadata, so 1.2.3+a and 1.2.3+b differ here although semantic
// versioning ranks them the same. Don't use it to decide whether one version is newer.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build metadata, empty when none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with numbers without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string code_package_name;
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

// RGBA, 8 bits a channel, rows top to bottom.
struct Icon {
  // A view, not a copy: the pixels must outlive each Icon that refers to them, and copying an Icon
  // shares the bytes. The length should be width * height * 4, for example 32 * 32 * 4 = 4096.
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Written by hand because std::span has no operator==. The pixels are compared by content, so
  // two icons over different buffers with the same bytes are equal.
  friend bool operator==(const Icon& a, const Icon& b) {
    return a.width == b.width && a.height == b.height && std::ranges::equal(a.rgba, b.rgba);
  }
};

// 32 by 32 pixels, 4096 bytes of constant data.
Icon default_window_icon();

// The unique_ptr makes the context move-only; it is handed on by std::move and has one owner.
struct ApplicationContext {
  ApplicationConfig config;
  PackageInfo package_info;
  std::optional<Icon> app_icon;
  Icon default_window_icon;
  std::optional<Icon> tray_icon;
  PermissionTable permissions;
  std::unique_ptr<FrontendAssets> assets;
  // No list and an empty list compare unequal.
  std::optional<std::vector<std::string>> global_scripts;

  // Comparing the unique_ptrs directly would compare addresses, and two separately built contexts
  // would never be equal. With both assets present their contents are compared; otherwise the
  // pointers are, which gives true when both are null and false when just one is.
  friend bool operator==(const ApplicationContext& a, const ApplicationContext& b) {
    return a.config == b.config && a.package_info == b.package_info && a.app_icon == b.app_icon &&
           a.default_window_icon == b.default_window_icon && a.tray_icon == b.tray_icon &&
           a.permissions == b.permissions && (a.assets && b.assets ? *a.assets == *b.assets : a.assets == b.assets) &&
           a.global_scripts == b.global_scripts;
  }
};

// Builds the context around `assets` (the build's embedded_asset_source() in the program).
// Fails only if a built-in constant does not parse; the caller stops the program then.
Result<ApplicationContext> generated_context(AssetSource assets);

}  // namespace pelmar
