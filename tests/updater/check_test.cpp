#include <gtest/gtest.h>

#include "stand_in.hpp"
#include "updater/update_check.hpp"

using namespace pelmar::updater;
using namespace pelmar::testing;
using nlohmann::json;

namespace {

const UpdateTarget kWindows = update_target_for("windows", "");

json serving(const std::string& document, int status = 200) { return {{"version", document}, {"version_status", status}}; }

}  // namespace

TEST(CheckUpdate, AsksTheBaseFromPelmarApi) {
  UpdateServerStandIn server(serving(R"({"version":"1.5.0","changelog":["faster"],"windows_exe_url":"/p/a.exe"})"));
  {
    ScopedEnv api("PELMAR_API", server.base().c_str());
    auto info = check_update("1.4.0", kWindows);
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info->has_update);
    EXPECT_EQ(info->latest_version, "1.5.0");
    EXPECT_EQ(info->package.download_url, "/p/a.exe");
    EXPECT_EQ(info->changelog, std::vector<std::string>{"faster"});
  }
  {
    // The base is not inspected: the stand-in sees the doubled slash (and answers 404 to it).
    ScopedEnv api("PELMAR_API", (server.base() + "/").c_str());
    auto info = check_update("1.4.0", kWindows);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "服务器返回 404 Not Found");
  }
  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/api/pelmar/version");
  EXPECT_EQ(log[1]["path"], "//api/pelmar/version");
}

TEST(CheckUpdate, AnEmptyBaseCannotBeSent) {
  ScopedEnv api("PELMAR_API", "");
  auto info = check_update("1.4.0", kWindows);
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().starts_with("网络错误: ")) << info.error();
}

TEST(CheckUpdate, AnswersAndFailures) {
  struct Case {
    std::string document;
    int status;
    std::string current;
    std::string error_prefix;  // "" = answers
    bool has_update = false;
    std::string download_url;
  } cases[] = {
      {R"({"version":"1.5.0"})", 200, "1.4.0", "该平台 (windows) 暂无安装包，请联系管理员", false, ""},
      {R"({"version":"1.4.0","windows_msi_url":"/p/a.msi"})", 200, "1.4.0", "", false, "/p/a.msi"},
      {R"({"version":"1.5.0","windows_update_url":"","windows_exe_url":"/p/a.exe"})", 200, "1.4.0", "", true, ""},
      {R"({"version":"1.5.0","windows_exe_url":null,"windows_msi_url":"/m.msi"})", 200, "1.4.0", "", true, "/m.msi"},
      {R"({"version":"0.0.1","windows_exe_url":"/a.exe","other":[1,2]})", 200, "0.0.0", "", true, "/a.exe"},
      {R"({"version":"1.5.0","changelog":null,"windows_exe_url":"/a.exe"})", 200, "1.4.0",
       "解析失败: error decoding response body: invalid type: null, expected a sequence", false, ""},
      {R"({"version":"1.5.0","version":"1.6.0","windows_exe_url":"/a.exe"})", 200, "1.4.0",
       "解析失败: error decoding response body: duplicate field `version`", false, ""},
      {R"({"version":"1.5.0","windows_exe_url":"/a.exe"} trailing)", 200, "1.4.0", "解析失败: error decoding response body: ", false, ""},
      {R"(["1.5.0",[],null,null,null,null,"/a.exe"])", 200, "1.4.0", "", true, "/a.exe"},
      {"oops", 500, "1.4.0", "服务器返回 500 Internal Server Error", false, ""},
      {"oops", 599, "1.4.0", "服务器返回 599 <unknown status code>", false, ""},
      {"", 204, "1.4.0", "解析失败: ", false, ""},
  };
  UpdateServerStandIn server;
  ScopedEnv api("PELMAR_API", server.base().c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document + " / " + std::to_string(c.status));
    server.set_version(c.document, c.status);
    auto info = check_update(c.current, kWindows);
    if (!c.error_prefix.empty()) {
      ASSERT_FALSE(info);
      EXPECT_TRUE(info.error().starts_with(c.error_prefix)) << info.error();
      continue;
    }
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->has_update, c.has_update);
    EXPECT_EQ(info->current_version, c.current);
    EXPECT_EQ(info->package.download_url, c.download_url);
    EXPECT_EQ(info->package.platform, "windows");
    EXPECT_EQ(info->package.package_type, "exe");
    EXPECT_FALSE(info->package.need_sudo);
  }
}

TEST(CheckUpdate, TheAnswerCarriesEveryUrlKey) {
  UpdateServerStandIn server(serving(R"({"version":"2.0.0","deb_url":"/a.deb","windows_setup_url":"/s.exe"})"));
  ScopedEnv api("PELMAR_API", server.base().c_str());
  auto info = check_update("1.4.0", update_target_for("linux", "deb"));
  ASSERT_TRUE(info) << info.error();
  auto out = to_json(*info);
  EXPECT_EQ(out["download_url"], "/a.deb");
  EXPECT_EQ(out["platform"], "linux");
  EXPECT_EQ(out["package_type"], "deb");
  EXPECT_EQ(out["need_sudo"], true);
  EXPECT_EQ(out["windows_setup_url"], "/s.exe");
  for (auto key : kUrlKeys) EXPECT_TRUE(out.contains(std::string(key))) << key;
  EXPECT_TRUE(out["rpm_url"].is_null());
  EXPECT_EQ(out.size(), 16u);
}
