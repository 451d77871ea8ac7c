#include "updater/installers.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace pelmar::updater {
namespace {

namespace fs = std::filesystem;
using platform::InstallerCommand;

Status install_with_sudo(platform::InstallerRunner& runner, std::vector<std::string> tool_args,
                         const std::string& password, std::string_view tool) {
  InstallerCommand command{"sudo", {"-S"}, password + "\n"};
  command.args.insert(command.args.end(), tool_args.begin(), tool_args.end());
  auto exit = runner.run(command);
  if (!exit) return fail(fmt::format("安装失败: {}", exit.error()));
  if (!exit->success()) return fail(fmt::format("{} 安装失败: {}", tool, utf8_lossy(exit->stderr_bytes)));
  log::info(log::kLib, "install: {} 安装成功", tool == "dpkg" ? "deb" : "rpm");
  return {};
}

Status make_executable(platform::InstallerRunner& runner, const std::string& path) {
  auto exit = runner.run(InstallerCommand{"chmod", {"+x", path}, std::nullopt});
  if (!exit) return fail(fmt::format("chmod 失败: {}", exit.error()));
  return {};
}

// The running AppImage, when APPIMAGE names a file whose metadata can be read.
std::optional<fs::path> running_appimage() {
  const char* value = std::getenv("APPIMAGE");
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(value, ec) || ec) return std::nullopt;
  return fs::path(value);
}

bool stops_gateway(const std::string& type) {
  return type == "deb" || type == "rpm" || type == "dmg" || type == "appimage";
}

}  // namespace

Status install_deb(platform::InstallerRunner& runner, const std::string& path, const std::string& password) {
  return install_with_sudo(runner, {"dpkg", "-i", path}, password, "dpkg");
}

Status install_rpm(platform::InstallerRunner& runner, const std::string& path, const std::string& password) {
  return install_with_sudo(runner, {"rpm", "-i", "--force", path}, password, "rpm");
}

Status install_windows(platform::InstallerRunner& runner, const std::string& path, const std::string& package_type) {
  auto exit = runner.run(InstallerCommand{"cmd", {"/c", "start", "", path}, std::nullopt});
  if (!exit) return fail(fmt::format("启动失败: {}", exit.error()));
  if (!exit->success()) return fail(fmt::format("打开 {} 安装包失败，请手动安装: {}", package_type, path));
  log::info(log::kLib, "install: {} 安装启动成功", package_type);
  return {};
}

Status install_appimage(platform::InstallerRunner& runner, const std::string& path) {
  auto current = running_appimage();
  if (!current) {
    if (auto made = make_executable(runner, path); !made) return made;
    // Nothing would be replaced or started: say so instead of reporting an installation.
    return fail(fmt::format("未检测到 APPIMAGE 环境变量（非 AppImage 运行），无法替换当前程序；新版本已下载到 {}", path));
  }
  fs::path dir = current->parent_path();
  if (dir.empty()) return fail("无法获取 AppImage 所在目录");
  fs::path temp = dir / fmt::format(".pelmar-update-{}.tmp", getpid());
  std::error_code ec;
  fs::copy_file(path, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(fmt::format("复制新 AppImage 失败: {}", os_error_text(ec)));
  if (auto made = make_executable(runner, temp.string()); !made) return made;
  fs::rename(temp, *current, ec);
  if (ec) return fail(fmt::format("替换 AppImage 失败: {}", os_error_text(ec)));
  log::info(log::kLib, "install_appimage: 已覆盖 {}", current->string());
  return {};
}

Result<std::string> install_update(InstallContext& context, const std::string& download_url,
                                   const std::string& password, const std::string& package_type) {
  auto file = download_package(download_url, package_type, context.download);
  if (!file) return fail(file.error());
  const std::string path = file->string();

  static constexpr std::string_view kTypes[] = {"deb", "rpm", "dmg", "exe", "msi", "appimage"};
  if (std::find(std::begin(kTypes), std::end(kTypes), package_type) == std::end(kTypes))
    return fail(fmt::format("不支持的包类型: {}", package_type));

  const bool stopped = stops_gateway(package_type);
  if (stopped) context.gateway.stop();

  Status installed;
  if (package_type == "deb") installed = install_deb(context.runner, path, password);
  else if (package_type == "rpm") installed = install_rpm(context.runner, path, password);
  else if (package_type == "appimage") installed = install_appimage(context.runner, path);
  else installed = install_windows(context.runner, path, package_type);

  if (!installed) {
    // The old version keeps running, so it needs its gateway back.
    if (stopped) context.gateway.start();
    return fail(installed.error());
  }

  // A package opened with its handler may still be read after we hand over; it stays in its
  // private folder. Packages installed in place are removed.
  const bool opened_by_handler = package_type == "exe" || package_type == "msi" || package_type == "dmg";
  if (!opened_by_handler) remove_downloaded_package(*file);

  if (package_type == "exe" || package_type == "msi") {
    log::info(log::kLib, "install_update: exiting for Windows installer to take over...");
    context.app.exit(0);
    return std::string("installed");
  }
  if (package_type == "appimage") {
    if (auto current = running_appimage()) (void)context.runner.launch(*current);
    log::info(log::kLib, "install_update: launching new AppImage and exiting...");
    context.app.exit(0);
    return std::string("installed");
  }
  log::info(log::kLib, "install_update: restarting...");
  context.app.restart();
  return std::string("installed");
}

}  // namespace pelmar::updater
