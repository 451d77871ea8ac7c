#include <gtest/gtest.h>
#include <unistd.h>

#include "stand_in.hpp"
#include "support/scoped_profile.hpp"
#include "updater/installers.hpp"

using namespace pelmar::updater;
using namespace pelmar::testing;
using pelmar::platform::InstallerCommand;
using pelmar::platform::InstallerExit;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class InstallTest : public ::testing::Test {
 protected:
  // Serves "pkg" with this content; answers install_update's result.
  pelmar::Result<std::string> install(const std::string& type, const std::string& password = "secret",
                                      json faults = json::array()) {
    server.add_faults("/packages/pkg", faults);
    ScopedEnv api("PELMAR_API", server.base().c_str());
    InstallContext context{runner, gateway, app, waits.options()};
    return install_update(context, "/packages/pkg", password, type);
  }

  // The one package file the download left, if any.
  std::optional<fs::path> downloaded() const {
    for (const auto& dir : fs::directory_iterator(tmp.path()))
      for (const auto& file : fs::directory_iterator(dir.path())) return file.path();
    return std::nullopt;
  }

  std::string path_in(const InstallerCommand& c) const { return c.args.empty() ? "" : c.args.back(); }

  TempDir tmp;
  ScopedPaths paths{{.temp = tmp.path()}};
  UpdateServerStandIn server{json{{"files", {{"pkg", "new-version"}}}}};
  Events events;
  RecordingRunner runner{events};
  RecordingGateway gateway{events};
  RecordingApp app{events};
  RecordedWaits waits;
};

}  // namespace

TEST_F(InstallTest, EachPackageTypeRunsItsInstallerAndHandsOver) {
  struct Case {
    std::string type, ext;
    std::vector<std::string> program_and_args;  // "<path>" stands for the downloaded file
    std::optional<std::string> stdin_data;
    bool stops_gateway;
    std::string handover;
    bool file_removed;
  } cases[] = {
      {"deb", "deb", {"sudo", "-S", "dpkg", "-i", "<path>"}, "secret\n", true, "app.restart", true},
      {"rpm", "rpm", {"sudo", "-S", "rpm", "-i", "--force", "<path>"}, "secret\n", true, "app.restart", true},
      {"dmg", "dmg", {"cmd", "/c", "start", "", "<path>"}, std::nullopt, true, "app.restart", false},
      {"exe", "exe", {"cmd", "/c", "start", "", "<path>"}, std::nullopt, false, "app.exit 0", false},
      {"msi", "msi", {"cmd", "/c", "start", "", "<path>"}, std::nullopt, false, "app.exit 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    events.list.clear();
    runner.runs.clear();
    auto result = install(c.type);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "installed");
    ASSERT_EQ(runner.runs.size(), 1u);
    const auto& run = runner.runs[0];
    const std::string path = path_in(run);
    EXPECT_EQ(fs::path(path).filename(), "pelmar_update." + c.ext);
    std::vector<std::string> got{run.program};
    got.insert(got.end(), run.args.begin(), run.args.end());
    auto want = c.program_and_args;
    for (auto& a : want)
      if (a == "<path>") a = path;
    EXPECT_EQ(got, want);
    EXPECT_EQ(run.stdin_data, c.stdin_data);
    std::vector<std::string> order;
    if (c.stops_gateway) order.push_back("gateway.stop");
    order.push_back(events.list[c.stops_gateway ? 1 : 0]);
    order.push_back(c.handover);
    EXPECT_EQ(events.list, order);
    EXPECT_EQ(fs::exists(path), !c.file_removed);
    if (c.file_removed) {
      EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
    }
  }
}

TEST_F(InstallTest, AnEmptyPasswordStillSendsANewline) {
  ASSERT_TRUE(install("deb", ""));
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].stdin_data, "\n");
}

TEST_F(InstallTest, UnknownTypesAreDownloadedThenRefused) {
  for (std::string type : {"AppImage", "zip"}) {
    SCOPED_TRACE(type);
    auto result = install(type);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "不支持的包类型: " + type);
    auto file = downloaded();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename(), "pelmar_update.bin");
    fs::remove_all(file->parent_path());
  }
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_TRUE(events.list.empty());
}

TEST_F(InstallTest, AFailedDownloadNeverStopsTheGateway) {
  auto result = install("deb", "secret", json::array({{{"status", 404}}, {{"status", 404}}, {{"status", 404}}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "服务器返回错误: 404 Not Found");
  EXPECT_TRUE(events.list.empty());
  EXPECT_TRUE(runner.runs.empty());
}

TEST_F(InstallTest, AFailedInstallerKeepsThePackageAndStartsTheGatewayAgain) {
  struct Case {
    std::string type;
    pelmar::Result<InstallerExit> outcome;
    std::string error;  // "<path>" stands for the downloaded file
    bool gateway_stopped;
  } cases[] = {
      {"deb", InstallerExit{1, "", "[sudo] password for me: Sorry, try again.\n"}, "dpkg 安装失败: [sudo] password for me: Sorry, try again.\n", true},
      {"rpm", InstallerExit{1, "", "bad\xff rpm\n"}, "rpm 安装失败: bad\xEF\xBF\xBD rpm\n", true},
      {"deb", pelmar::fail("No such file or directory"), "安装失败: No such file or directory", true},
      {"dmg", pelmar::fail("No such file or directory"), "启动失败: No such file or directory", true},
      {"exe", pelmar::fail("No such file or directory"), "启动失败: No such file or directory", false},
      {"msi", InstallerExit{1, "", ""}, "打开 msi 安装包失败，请手动安装: <path>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.error);
    events.list.clear();
    runner.runs.clear();
    runner.answer = [&](const InstallerCommand&) { return c.outcome; };
    auto result = install(c.type);
    ASSERT_FALSE(result);
    ASSERT_EQ(runner.runs.size(), 1u);
    const std::string path = path_in(runner.runs[0]);
    std::string want = c.error;
    if (auto at = want.find("<path>"); at != std::string::npos) want.replace(at, 6, path);
    EXPECT_EQ(result.error(), want);
    EXPECT_TRUE(fs::exists(path));
    std::vector<std::string> order;
    if (c.gateway_stopped) order.push_back("gateway.stop");
    order.push_back(events.list[c.gateway_stopped ? 1 : 0]);
    if (c.gateway_stopped) order.push_back("gateway.start");
    EXPECT_EQ(events.list, order);
    fs::remove_all(fs::path(path).parent_path());
  }
}

// The AppImage this program runs from, as APPIMAGE names it, holding "old-version".
struct RunningAppImage {
  RunningAppImage() { write_file(file, "old-version"); }
  TempDir dir;
  fs::path file = dir / "Pelmar.AppImage";
  ScopedEnv env{"APPIMAGE", file.c_str()};
};

TEST_F(InstallTest, AppImageReplacesTheRunningFileAndStartsIt) {
  RunningAppImage running;
  const TempDir& apps = running.dir;
  const fs::path& current = running.file;
  auto result = install("appimage");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "installed");
  EXPECT_EQ(read_file(current), "new-version");
  EXPECT_NE(fs::status(current).permissions() & fs::perms::owner_exec, fs::perms::none);
  const std::string temp = (apps / (".pelmar-update-" + std::to_string(getpid()) + ".tmp")).string();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(events.list, (std::vector<std::string>{"gateway.stop", "run chmod [+x] [" + temp + "]",
                                                   "launch " + current.string(), "app.exit 0"}));
  EXPECT_FALSE(downloaded()) << "the downloaded package is removed";
  EXPECT_EQ(std::distance(fs::directory_iterator(apps.path()), fs::directory_iterator()), 1);
}

TEST_F(InstallTest, AppImageWithoutARunningAppImageFails) {
  TempDir apps;
  for (const char* value : {static_cast<const char*>(nullptr), "/nonexistent/Pelmar.AppImage"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    events.list.clear();
    runner.runs.clear();
    ScopedEnv appimage("APPIMAGE", value);
    auto result = install("appimage");
    ASSERT_FALSE(result);
    ASSERT_EQ(runner.runs.size(), 1u);
    const std::string path = path_in(runner.runs[0]);
    EXPECT_EQ(result.error(), "未检测到 APPIMAGE 环境变量（非 AppImage 运行），无法替换当前程序；新版本已下载到 " + path);
    EXPECT_EQ(events.list, (std::vector<std::string>{"gateway.stop", "run chmod [+x] [" + path + "]", "gateway.start"}));
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
    fs::remove_all(fs::path(path).parent_path());
  }
}

TEST_F(InstallTest, AppImageStepFailures) {
  RunningAppImage running;
  const TempDir& apps = running.dir;
  const fs::path& current = running.file;

  runner.answer = [](const InstallerCommand&) -> pelmar::Result<InstallerExit> { return pelmar::fail("no chmod"); };
  auto no_chmod = install("appimage");
  ASSERT_FALSE(no_chmod);
  EXPECT_EQ(no_chmod.error(), "chmod 失败: no chmod");
  EXPECT_EQ(read_file(current), "old-version");

  // A folder in the way of the temporary file makes the copy fail.
  runner.answer = nullptr;
  const fs::path temp = apps / (".pelmar-update-" + std::to_string(getpid()) + ".tmp");
  EXPECT_TRUE(fs::exists(temp)) << "a failed step leaves the temporary file";
  fs::remove(temp);
  fs::create_directory(temp);
  auto no_copy = install("appimage");
  ASSERT_FALSE(no_copy);
  EXPECT_TRUE(no_copy.error().starts_with("复制新 AppImage 失败: ")) << no_copy.error();
  EXPECT_EQ(read_file(current), "old-version");
}
