/*
 * Builds the application's context from fixed product data, the given asset source and a
 * permission table made for the chat base URL. The version text is parsed and the permissions are
 * built before the context is put together, so a failure in either returns an error and no partial
 * context. The default icon is drawn at compile time and needs no image file.
 */
#include "lib/generated_context.hpp"

#include "lib/chat_base_url.hpp"

#include <array>
#include <cctype>
#include <charconv>

namespace pelmar {

namespace {

constexpr std::uint32_t kIconSize = 32;

// A figure on a rounded tile inside a transparent two-pixel border, as the avatar images.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  // Starts all zero, so pixels skipped below stay fully transparent.
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  for (int y = 0; y < static_cast<int>(kIconSize); ++y) {
    for (int x = 0; x < static_cast<int>(kIconSize); ++x) {
      // Rows run from the top, with four bytes per pixel in the order red, green, blue, alpha: x
      // 3, y 2 starts at (2 * 32 + 3) * 4 = 268.
      const int i = (y * static_cast<int>(kIconSize) + x) * 4;
      // Tile 2..29 with corners of radius 5.
      if (x < 2 || y < 2 || x > 29 || y > 29) continue;
      // Clamping finds the nearest corner centre, and along the straight edges the distance stays
      // within the radius. Pixel (2, 2) is measured from (7, 7): 25 + 25 = 50 is over 25, so it is
      // cut, while (4, 3) gives 9 + 16 = 25 and stays.
      const int cx = x < 7 ? 7 : (x > 24 ? 24 : x);
      const int cy = y < 7 ? 7 : (y > 24 ? 24 : y);
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > 25) continue;
      const bool head = (x - 16) * (x - 16) + (y - 12) * (y - 12) <= 25;
      // The upper part of an ellipse centred on (16, 27), 9 wide and 8 high from its centre.
      // Multiplying out the divisions by 81 and 64 keeps the test in whole numbers.
      const bool body = y >= 19 && y <= 26 && (x - 16) * (x - 16) * 64 + (y - 27) * (y - 27) * 81 <= 64 * 81;
      const bool figure = head || body;
      px[i + 0] = figure ? 0xff : 0x2f;
      px[i + 1] = figure ? 0xff : 0x6f;
      px[i + 2] = figure ? 0xff : 0xed;
      px[i + 3] = 0xff;
    }
  }
  return px;
}

constexpr auto kDefaultWindowIcon = make_icon();
static_assert(kDefaultWindowIcon.size() == 4096);

constexpr std::string_view kProductName = "pelmar";
constexpr std::string_view kVersion = "1.4.0";
constexpr std::string_view kIdentifier = "com.corvane.pelmar";

// Accepts "0" and "10" but not "01", an empty text or a sign. A number too large for 64 bits fails
// through ec, and trailing characters fail through end.
Result<std::uint64_t> parse_number(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return fail("bad version number");
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return fail("bad version number");
  return v;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // Goes one step past the last character so that the final identifier is checked like the others:
  // "rc.1" passes, while "rc." and "a..b" fail on an empty part.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (i == start) return false;
      start = i + 1;
    } else {
      char c = text[i];
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    }
  }
  return true;
}

}  // namespace

Icon default_window_icon() { return Icon{kDefaultWindowIcon, kIconSize, kIconSize}; }

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build part is cut off before looking for '-', because it may contain one itself:
  // "1.4.0+a-b" has no pre-release part.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build)) return fail("invalid version: " + std::string(text));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return fail("invalid version: " + std::string(text));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("invalid version: " + std::string(text));
    auto n = parse_number(rest.substr(0, dot));
    if (!n) return fail("invalid version: " + std::string(text));
    *parts[i] = *n;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

Result<ApplicationContext> generated_context(AssetSource source) {
  ApplicationConfig config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;
  config.windows.push_back(WindowConfig{});

  auto assets = std::make_unique<FrontendAssets>(source);

  auto version = parse_semver(kVersion);
  if (!version) return std::unexpected(version.error());
  PackageInfo package{
      .name = "pelmar",
      .version = *version,
      .authors = "you",
      .description = "Desktop app",
      .code_package_name = "pelmar",
  };

  auto permissions = build_permission_table(chat_base_url());
  if (!permissions) return std::unexpected(permissions.error());

  return ApplicationContext{
      .config = std::move(config),
      .package_info = std::move(package),
      .app_icon = std::nullopt,
      .default_window_icon = default_window_icon(),
      .tray_icon = std::nullopt,
      .permissions = std::move(*permissions),
      .assets = std::move(assets),
      .global_scripts = std::nullopt,
  };
}

}  // namespace pelmar
