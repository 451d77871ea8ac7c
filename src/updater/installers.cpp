#include "updater/installers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "updater/package_types.hpp"

namespace pelmar::updater {
namespace {

namespace fs = std::filesystem;
using platform::InstallerCommand;

Status install_with_sudo(platform::InstallerRunner& runner, std::vector<std::string> tool_args,
                         const std::string& password, std::string_view tool, std::string_view package_type) {
  InstallerCommand command{"sudo", {"-S"}, password + "\n"};
  command.args.insert(command.args.end(), tool_args.begin(), tool_args.end());
  auto exit = runner.run(command);
  if (!exit) return fail(fmt::format("安装失败: {}", exit.error()));
  if (!exit->success()) return fail(fmt::format("{} 安装失败: {}", tool, utf8_lossy(exit->stderr_bytes)));
  log::info(log::kLib, "install: {} 安装成功", package_type);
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

// Copies `from` into a file that this call creates itself (never one that was there, nor through
// a link planted at its name), written to disk before it is closed. The error is the system's text.
Status copy_into_new_file(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(os_error_text(errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return fail(os_error_text(err));
  }
  int err = 0;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && !err;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) err = w < 0 ? errno : EIO;
      else done += w;
    }
    if (err) break;
  }
  if (!err && ::fsync(out) != 0) err = errno;
  ::close(in);
  if (::close(out) != 0 && !err) err = errno;
  if (err) return fail(os_error_text(err));
  return {};
}

// Whether a failed installation tells the user where the downloaded package is, to install it by
// hand: an AppImage with no running AppImage to replace.
bool offers_download(const PackageType& type) { return type.installer == Installer::AppImage && !running_appimage(); }

Status run_installer(platform::InstallerRunner& runner, const PackageType& type, const std::string& path,
                     const std::string& password) {
  switch (type.installer) {
    case Installer::Dpkg: return install_deb(runner, path, password);
    case Installer::Rpm: return install_rpm(runner, path, password);
    case Installer::AppImage: return install_appimage(runner, path);
    case Installer::OpenWithHandler: break;
  }
  return install_windows(runner, path, std::string(type.name));
}

}  // namespace

Status install_deb(platform::InstallerRunner& runner, const std::string& path, const std::string& password) {
  return install_with_sudo(runner, {"dpkg", "-i", path}, password, "dpkg", "deb");
}

Status install_rpm(platform::InstallerRunner& runner, const std::string& path, const std::string& password) {
  return install_with_sudo(runner, {"rpm", "-i", "--force", path}, password, "rpm", "rpm");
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
  // The new file is made beside the AppImage (so the rename replaces it in one step), inside a
  // folder of its own that only this user can enter.
  std::string folder = (dir / ".pelmar-update-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return fail(fmt::format("复制新 AppImage 失败: {}", os_error_text(errno)));
  // The folder goes on every way out, with whatever a failed step left in it: nothing stays
  // beside the AppImage, and a retry starts clean.
  struct RemovedAtEnd {
    fs::path folder;
    ~RemovedAtEnd() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removed_at_end{folder};
  const fs::path temp = fs::path(folder) / fmt::format(".pelmar-update-{}.tmp", getpid());
  if (auto copied = copy_into_new_file(path, temp); !copied)
    return fail(fmt::format("复制新 AppImage 失败: {}", copied.error()));
  if (auto made = make_executable(runner, temp.string()); !made) return made;
  std::error_code ec;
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

  const PackageType* type = find_package_type(package_type);
  if (!type) {
    remove_downloaded_package(*file);
    return fail(fmt::format("不支持的包类型: {}", package_type));
  }

  if (type->stops_gateway) context.gateway.stop();
  if (auto installed = run_installer(context.runner, *type, path, password); !installed) {
    // The old version keeps running, so it needs its gateway back.
    if (type->stops_gateway) context.gateway.start();
    // A package is kept only where the error offers it for installing by hand.
    if (!type->kept_after_install && !offers_download(*type)) remove_downloaded_package(*file);
    return fail(installed.error());
  }
  if (!type->kept_after_install) remove_downloaded_package(*file);

  switch (type->handover) {
    case Handover::Exit:
      log::info(log::kLib, "install_update: exiting for Windows installer to take over...");
      context.app.exit(0);
      break;
    case Handover::LaunchAppImageAndExit:
      if (auto current = running_appimage()) (void)context.runner.launch(*current);
      log::info(log::kLib, "install_update: launching new AppImage and exiting...");
      context.app.exit(0);
      break;
    case Handover::Restart:
      log::info(log::kLib, "install_update: restarting...");
      context.app.restart();
      break;
  }
  return std::string("installed");
}

}  // namespace pelmar::updater
