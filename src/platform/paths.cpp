/*
 * Answers each folder lookup from the overrides first, then from the environment or the system.
 * The overrides are shared by the whole process and guarded by a mutex. Each lookup works on its
 * own copy, so a replacement made meanwhile affects later lookups only.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace pelmar::platform {
namespace {

std::mutex overrides_mutex;
PathOverrides overrides;

PathOverrides current() {
  std::lock_guard lock(overrides_mutex);
  return overrides;
}

}  // namespace

void set_path_overrides(PathOverrides value) {
  std::lock_guard lock(overrides_mutex);
  overrides = std::move(value);
}

std::optional<std::filesystem::path> profile_dir() {
  auto o = current();
  if (o.no_profile) return std::nullopt;
  if (o.profile) return o.profile;
  // As every Linux program does: HOME when it names an absolute path, else the account's entry.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
  // sysconf gives -1 when there is no fixed limit, hence the fallback size.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing account also returns 0, but leaves found null. pw_dir points into buffer, so the
  // path must be built before buffer goes away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

void set_xdg_defaults_from_profile() {
  auto profile = profile_dir();
  if (!profile) return;
  const std::pair<const char*, const char*> defaults[] = {
      {"XDG_CACHE_HOME", ".cache"}, {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"}};
  for (const auto& [name, folder] : defaults) {
    const char* value = std::getenv(name);
    // A relative value such as "cache" is replaced too, which is why setenv is told to overwrite.
    if (!value || value[0] != '/') ::setenv(name, (*profile / folder).c_str(), 1);
  }
}

std::filesystem::path executable_dir() {
  auto o = current();
  if (o.executable_dir) return *o.executable_dir;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // With the link unreadable, the working directory stands in.
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path temp_dir() {
  auto o = current();
  if (o.temp) return *o.temp;
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

}  // namespace pelmar::platform
