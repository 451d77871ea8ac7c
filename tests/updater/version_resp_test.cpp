/*
 * Pins how an update document is read, how a package is picked from it for a platform, and how the
 * results are written as JSON. Most cases go through read_version_resp first, and the picking
 * tests pass its result on to pick_platform_package. Null and empty URLs are told apart
 * throughout: null counts as absent, while an empty string is a value.
 */
#include "updater/version_resp.hpp"

#include <gtest/gtest.h>

#include "updater/platform_info.hpp"

using namespace pelmar::updater;

namespace {

// Turns the result into one string, so that accepted and refused texts can be compared in the same
// way.
std::string error_of(std::string_view text) {
  auto r = read_version_resp(text);
  return r ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(VersionRespReader, ReadsTheObjectForm) {
  // Null and a missing key both end as no value, but the empty windows_update_url stays present.
  // The unknown members are skipped with all they nest, so the inner version 2 does not disturb
  // the outer one.
  auto r = read_version_resp(R"({"version":"1.5.0","changelog":["a","b"],"deb_url":"/d.deb","rpm_url":null,
      "windows_update_url":"","extra":{"nested":[1,{"version":2}]},"more":[null,"x"]} )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "1.5.0");
  EXPECT_EQ(r->changelog, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->url("deb_url"), "/d.deb");
  EXPECT_FALSE(r->url("rpm_url").has_value());
  EXPECT_EQ(r->url("windows_update_url"), "");
  EXPECT_FALSE(r->url("windows_msi_url").has_value());
}

TEST(VersionRespReader, DefaultsForMissingOptionalKeys) {
  auto r = read_version_resp(R"({"version":"1.5.0"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->changelog.empty());
  for (const auto& url : r->urls) EXPECT_FALSE(url.has_value());
}

TEST(VersionRespReader, ReadsTheArrayForm) {
  // In the array form the position decides: version, changelog, then the URLs starting with deb,
  // rpm and appimage. A short array leaves the remaining URLs without a value.
  auto r = read_version_resp(R"(["2.0.0", ["x"], "/a.deb", null, "/a.AppImage"])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "2.0.0");
  EXPECT_EQ(r->changelog, std::vector<std::string>{"x"});
  EXPECT_EQ(r->url("deb_url"), "/a.deb");
  EXPECT_FALSE(r->url("rpm_url").has_value());
  EXPECT_EQ(r->url("appimage_url"), "/a.AppImage");
  EXPECT_FALSE(r->url("windows_update_url").has_value());

  // The full form has ten elements: two leading ones and eight URLs, so windows_update_url sits at
  // index 9. Eleven elements are refused in the test below.
  auto full = read_version_resp(R"(["2.0.0",[],null,null,null,null,null,null,null,"/u.exe"])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->url("windows_update_url"), "/u.exe");
}

TEST(VersionRespReader, RefusesBrokenDocuments) {
  // Each row gives a text and a part of the error it must cause. A null deb_url still counts as
  // seen, so a second one is a duplicate. The NUL row is built by joining strings because a plain
  // literal would end at the NUL; the 19 characters before it occupy bytes 0 to 18, hence byte 19.
  struct Case {
    std::string text, error_part;
  } cases[] = {
      {R"({"version":"1.0.0","version":"2.0.0"})", "duplicate field `version`"},
      {R"({"version":"1.0.0","deb_url":null,"deb_url":"/x"})", "duplicate field `deb_url`"},
      {R"({"version":"1.0.0","changelog":null})", "invalid type: null, expected a sequence"},
      {R"({"version":null})", "invalid type: null, expected a string"},
      {R"({"version":1})", "invalid type: integer `1`, expected a string"},
      {R"({"version":"1.0.0","changelog":[1]})", "expected a string"},
      {R"({"version":"1.0.0","changelog":"a"})", "expected a sequence"},
      {R"({"version":"1.0.0","deb_url":5})", "expected a string"},
      {R"({"version":"1.0.0","deb_url":{}})", "expected a string"},
      {R"({"changelog":[]})", "missing field `version`"},
      {R"({})", "missing field `version`"},
      {R"([])", "invalid length 0"},
      {R"(["1",[],null,null,null,null,null,null,null,null,null])", "invalid length 11"},
      {R"([null])", "expected a string"},
      {R"({"version":"1.0.0"} x)", "parse error"},
      {R"({"version":"1.0.0"}{})", "parse error"},
      {R"("1.0.0")", "expected struct VersionResp"},
      {"", "parse error"},
      {R"({"version":"1.0.0")", "parse error"},
      {"\xEF\xBB\xBF{\"version\":\"1.0.0\"}", "byte-order mark"},
      {std::string(R"({"version":"9.9.9"})") + '\0' + "<anything>", "NUL byte in JSON text at byte 19"},
      {R"({"version":"1.0.0","changelog":)" + std::string(600, '[') + std::string(600, ']') + "}",
       "JSON text nested deeper than 512 levels"},
  };
  // A text that is wrongly accepted gives "<ok>", which contains none of the expected parts, so it
  // fails here too.
  for (const auto& c : cases) EXPECT_NE(error_of(c.text).find(c.error_part), std::string::npos) << c.text << " -> " << error_of(c.text);
}

TEST(VersionRespReader, AcceptsTrailingWhiteSpaceAndUnknownDuplicates) {
  EXPECT_EQ(error_of("{\"version\":\"1.0.0\"} \n\t "), "<ok>");
  // Only known names are checked for duplicates.
  EXPECT_EQ(error_of(R"({"version":"1.0.0","x":1,"x":2})"), "<ok>");
  // An unknown member is skipped whatever it holds, known names repeated inside it included.
  EXPECT_EQ(error_of(R"({"version":"1.0.0","x":{"version":1,"version":2}})"), "<ok>");
}

TEST(PickPlatformPackage, WindowsTakesUpdateThenExeThenMsi) {
  auto windows = update_target_for("windows", "");
  // The first URL that is present wins, even an empty one: in the third row the empty
  // windows_update_url is chosen and /p.exe is never reached. A windows_setup_url alone does not
  // count as a package.
  struct Case {
    std::string doc;
    std::string url;  // "!" = fails
  } cases[] = {
      {R"({"version":"1.5.0"})", "!"},
      {R"({"version":"1.4.0","windows_msi_url":"/p.msi"})", "/p.msi"},
      {R"({"version":"1.4.0","windows_update_url":"","windows_exe_url":"/p.exe"})", ""},
      {R"({"version":"1.4.0","windows_exe_url":null,"windows_msi_url":"/m.msi"})", "/m.msi"},
      {R"({"version":"1.4.0","windows_exe_url":"/e.exe","windows_msi_url":"/m.msi"})", "/e.exe"},
      {R"({"version":"1.4.0","windows_setup_url":"/s.exe","deb_url":"/d.deb"})", "!"},
  };
  for (const auto& c : cases) {
    auto doc = read_version_resp(c.doc);
    ASSERT_TRUE(doc) << doc.error();
    auto choice = pick_platform_package(*doc, windows);
    if (c.url == "!") {
      ASSERT_FALSE(choice) << c.doc;
      EXPECT_EQ(choice.error(), "该平台 (windows) 暂无安装包，请联系管理员");
      continue;
    }
    ASSERT_TRUE(choice) << c.doc;
    EXPECT_EQ(choice->download_url, c.url);
    EXPECT_EQ(choice->platform, "windows");
    // The type stays exe even in the rows where the chosen URL ends in .msi.
    EXPECT_EQ(choice->package_type, "exe");
    EXPECT_FALSE(choice->need_sudo);
  }
}

TEST(PickPlatformPackage, LinuxTakesTheUrlOfItsPackageType) {
  auto doc = read_version_resp(R"({"version":"2.0.0","deb_url":"/d.deb","rpm_url":"/r.rpm","appimage_url":"/a.AppImage"})");
  ASSERT_TRUE(doc);
  struct Case {
    std::string type, url;
    bool sudo;
  } cases[] = {{"deb", "/d.deb", true}, {"rpm", "/r.rpm", true}, {"appimage", "/a.AppImage", false}};
  for (const auto& c : cases) {
    auto choice = pick_platform_package(*doc, update_target_for("linux", c.type));
    ASSERT_TRUE(choice) << c.type;
    EXPECT_EQ(choice->download_url, c.url);
    EXPECT_EQ(choice->platform, "linux");
    EXPECT_EQ(choice->package_type, c.type);
    EXPECT_EQ(choice->need_sudo, c.sudo);
  }
  // There is no fallback to another platform's package: a Linux target with only a Windows URL
  // gets the error.
  auto only_windows = read_version_resp(R"({"version":"2.0.0","windows_exe_url":"/x.exe"})");
  auto choice = pick_platform_package(*only_windows, update_target_for("linux", "deb"));
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error(), "该平台 (linux) 暂无安装包，请联系管理员");
}

TEST(UpdateInfoJson, KeepsTheOrderAndEveryUrlKey) {
  UpdateInfo info;
  info.has_update = true;
  info.current_version = "1.4.0";
  info.latest_version = "1.5.0";
  info.changelog = {"x"};
  info.package = {"/a.exe", "windows", "exe", false};
  // Index 4 is windows_exe_url, counting from deb_url at 0 in the order of the keys below.
  info.urls[4] = "/a.exe";
  // Comparing the dumped text fixes the member order too, which a plain nlohmann::json would lose
  // by sorting its keys. URLs without a value are written as null, not left out.
  EXPECT_EQ(to_json(info).dump(),
            R"({"has_update":true,"current_version":"1.4.0","latest_version":"1.5.0","changelog":["x"],)"
            R"("download_url":"/a.exe","platform":"windows","package_type":"exe","need_sudo":false,)"
            R"("deb_url":null,"rpm_url":null,"appimage_url":null,"macos_dmg_url":null,"windows_exe_url":"/a.exe",)"
            R"("windows_msi_url":null,"windows_setup_url":null,"windows_update_url":null})");
}

TEST(PlatformInfoJson, KeepsTheMemberOrder) {
  EXPECT_EQ(to_json(PlatformInfo{"windows", "msi", false}).dump(),
            R"({"platform":"windows","package_type":"msi","need_sudo":false})");
  // These two calls ask about the running machine, so the test expects to run on Linux. The
  // package type depends on that machine and is therefore compared between the calls, not with a
  // fixed text.
  auto mine = get_platform();
  auto target = update_target();
  EXPECT_EQ(mine.platform, "linux");
  EXPECT_EQ(mine.package_type, target.package_type);
  EXPECT_EQ(mine.need_sudo, target.package_type != "appimage");
}
