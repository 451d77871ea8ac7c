#include <gtest/gtest.h>
#include <unistd.h>

#include "stand_in.hpp"
#include "support/scoped_profile.hpp"
#include "updater/installers.hpp"
#include "updater/update_check.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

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

// A version document naming another server's package: install_update refuses it before a byte
// is fetched, and nothing is stopped or run.
TEST_F(InstallTest, APackageOffTheUpdateServerIsRefusedBeforeAnything) {
  UpdateServerStandIn other(json{{"files", {{"pkg", "someone else's package"}}}});
  server.set_version(json{{"version", "9.0.0"}, {"deb_url", other.base() + "/packages/pkg"}}.dump());
  ScopedEnv api("PELMAR_API", server.base().c_str());
  auto info = check_update("1.0.0", update_target_for("linux", "deb"));
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ(info->package.download_url, other.base() + "/packages/pkg");
  InstallContext context{runner, gateway, app, waits.options()};
  auto result = install_update(context, info->package.download_url, "secret", "deb");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("下载地址不在更新服务器上")) << result.error();
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_TRUE(events.list.empty());
  EXPECT_FALSE(downloaded());
}

TEST_F(InstallTest, AnEmptyPasswordStillSendsANewline) {
  ASSERT_TRUE(install("deb", ""));
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].stdin_data, "\n");
}

TEST_F(InstallTest, UnknownTypesAreDownloadedThenRefusedLeavingNothing) {
  for (std::string type : {"AppImage", "zip"}) {
    SCOPED_TRACE(type);
    LogCapture log;
    auto result = install(type);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "不支持的包类型: " + type);
    EXPECT_EQ(count_logged(log, pelmar::log::Level::Info, "pelmar_update.bin"), 1);
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the refused package stays in the temporary folder";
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

// A failed deb or rpm installation leaves no package behind; the packages opened by their own
// handler stay for an installation by hand.
TEST_F(InstallTest, AFailedInstallerStartsTheGatewayAgainAndKeepsOnlyAPackageForTheHand) {
  struct Case {
    std::string type;
    pelmar::Result<InstallerExit> outcome;
    std::string error;  // "<path>" stands for the downloaded file
    bool gateway_stopped;
    bool kept;
  } cases[] = {
      {"deb", InstallerExit{1, "", "[sudo] password for me: Sorry, try again.\n"}, "dpkg 安装失败: [sudo] password for me: Sorry, try again.\n", true, false},
      {"rpm", InstallerExit{1, "", "bad\xff rpm\n"}, "rpm 安装失败: bad\xEF\xBF\xBD rpm\n", true, false},
      {"deb", pelmar::fail("No such file or directory"), "安装失败: No such file or directory", true, false},
      {"dmg", pelmar::fail("No such file or directory"), "启动失败: No such file or directory", true, true},
      {"exe", pelmar::fail("No such file or directory"), "启动失败: No such file or directory", false, true},
      {"msi", InstallerExit{1, "", ""}, "打开 msi 安装包失败，请手动安装: <path>", false, true},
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
    EXPECT_EQ(fs::exists(path), c.kept);
    EXPECT_EQ(fs::is_empty(tmp.path()), !c.kept) << "the package's folder outlived it";
    std::vector<std::string> order;
    if (c.gateway_stopped) order.push_back("gateway.stop");
    order.push_back(events.list[c.gateway_stopped ? 1 : 0]);
    if (c.gateway_stopped) order.push_back("gateway.start");
    EXPECT_EQ(events.list, order);
    if (c.kept) fs::remove_all(fs::path(path).parent_path());
  }
}

// The AppImage this program runs from, as APPIMAGE names it, holding "old-version".
struct RunningAppImage {
  RunningAppImage() { write_file(file, "old-version"); }
  TempDir dir;
  fs::path file = dir / "Pelmar.AppImage";
  ScopedEnv env{"APPIMAGE", file.c_str()};
};

// The new AppImage is written beside the running one, in an owner-only folder of its own.
TEST_F(InstallTest, AppImageReplacesTheRunningFileAndStartsIt) {
  RunningAppImage running;
  const TempDir& apps = running.dir;
  const fs::path& current = running.file;
  unsigned folder_mode = 0;
  runner.answer = [&](const InstallerCommand& c) -> pelmar::Result<InstallerExit> {
    struct stat st {};
    if (::lstat(fs::path(c.args.back()).parent_path().c_str(), &st) == 0) folder_mode = st.st_mode & 07777;
    fs::permissions(c.args.back(), fs::perms::owner_exec, fs::perm_options::add);
    return InstallerExit{};
  };
  auto result = install("appimage");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "installed");
  EXPECT_EQ(read_file(current), "new-version");
  EXPECT_NE(fs::status(current).permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_EQ(runner.runs.size(), 1u);
  const fs::path temp = path_in(runner.runs[0]);
  EXPECT_EQ(temp.filename(), ".pelmar-update-" + std::to_string(getpid()) + ".tmp");
  EXPECT_EQ(temp.parent_path().parent_path(), apps.path());
  EXPECT_TRUE(temp.parent_path().filename().string().starts_with(".pelmar-update-")) << temp;
  EXPECT_EQ(folder_mode, 0700u);
  EXPECT_FALSE(fs::exists(temp.parent_path()));
  EXPECT_EQ(events.list, (std::vector<std::string>{"gateway.stop", "run chmod [+x] [" + temp.string() + "]",
                                                   "launch " + current.string(), "app.exit 0"}));
  EXPECT_FALSE(downloaded()) << "the downloaded package is removed";
  EXPECT_EQ(std::distance(fs::directory_iterator(apps.path()), fs::directory_iterator()), 1);
}

// A link planted at the temporary file's old fixed name is neither written through nor moved
// over the AppImage.
TEST_F(InstallTest, AppImageNeverWritesThroughAPlantedLink) {
  RunningAppImage running;
  TempDir elsewhere;
  const fs::path victim = elsewhere / "victim";
  write_file(victim, "victim's bytes");
  fs::create_symlink(victim, running.dir / (".pelmar-update-" + std::to_string(getpid()) + ".tmp"));
  auto result = install("appimage");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(victim), "victim's bytes");
  EXPECT_FALSE(fs::is_symlink(running.file));
  EXPECT_EQ(read_file(running.file), "new-version");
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

// What beside the AppImage is not the AppImage itself: the update's folder or files.
std::vector<fs::path> left_beside(const RunningAppImage& running) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(running.dir.path()))
    if (entry.path() != running.file) out.push_back(entry.path());
  return out;
}

// A disk that fills up as the new AppImage is copied beside the old one: from the gateway's stop
// until its start again, no file may grow past a few bytes.
class FillingDisk : public GatewayControl {
 public:
  explicit FillingDisk(Events& events) : events_(events) {}
  ~FillingDisk() override { start(); }
  void stop() override {
    events_.add("gateway.stop");
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = 4;
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    ::setrlimit(RLIMIT_FSIZE, &small);
    limited_ = true;
  }
  void start() override {
    if (!limited_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
    limited_ = false;
    events_.add("gateway.start");
  }

 private:
  Events& events_;
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
  bool limited_ = false;
};

// A step that fails leaves nothing behind, beside the AppImage or in the temporary folder, and
// the AppImage as it was; a retry starts as clean.
TEST_F(InstallTest, AppImageStepFailuresLeaveNothingBehind) {
  RunningAppImage running;
  const fs::path& current = running.file;
  ScopedEnv api("PELMAR_API", server.base().c_str());

  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    FillingDisk disk(events);
    InstallContext context{runner, disk, app, waits.options()};
    auto full = install_update(context, "/packages/pkg", "secret", "appimage");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "复制新 AppImage 失败: File too large (os error 27)");
    EXPECT_EQ(read_file(current), "old-version");
    EXPECT_EQ(left_beside(running), std::vector<fs::path>{});
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the downloaded package stays";

    runner.runs.clear();
    runner.answer = [](const InstallerCommand&) -> pelmar::Result<InstallerExit> { return pelmar::fail("no chmod"); };
    auto no_chmod = install("appimage");
    ASSERT_FALSE(no_chmod);
    EXPECT_EQ(no_chmod.error(), "chmod 失败: no chmod");
    EXPECT_EQ(read_file(current), "old-version");
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_FALSE(fs::exists(fs::path(path_in(runner.runs[0])).parent_path())) << "the copy's folder stays";
    EXPECT_EQ(left_beside(running), std::vector<fs::path>{});
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the downloaded package stays";
    runner.answer = nullptr;
  }

  // A rename that cannot replace the AppImage (a folder in its place) fails and keeps it.
  fs::remove(current);
  fs::create_directory(current);
  write_file(current / "inside", "x");
  auto no_rename = install("appimage");
  ASSERT_FALSE(no_rename);
  EXPECT_TRUE(no_rename.error().starts_with("替换 AppImage 失败: ")) << no_rename.error();
  EXPECT_EQ(read_file(current / "inside"), "x");
  EXPECT_EQ(left_beside(running), std::vector<fs::path>{});
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the downloaded package stays";
}
