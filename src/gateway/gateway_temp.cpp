#include "gateway/gateway_temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <vector>

#include "common/log.hpp"
#include "shell/app_data.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;

namespace {

// The access time of a file no start has read since the last trim.
constexpr time_t kUnreadMark = 1;

bool keeps_access_times(const fs::path& dir) {
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0) return false;
  return (info.f_flag & ST_NOATIME) == 0;
}

}  // namespace

fs::path gateway_temp_dir() { return app_data_dir() / "gateway-tmp"; }

fs::path gateway_compile_cache_dir() { return gateway_temp_dir() / "node-compile-cache"; }

void trim_compile_cache(const fs::path& cache_dir) {
  std::error_code ec;
  if (!fs::is_directory(cache_dir, ec)) return;
  const bool access_times = keeps_access_times(cache_dir);
  struct CacheFile {
    fs::path path;
    std::uintmax_t bytes;
    bool unread;
  };
  std::vector<CacheFile> files;
  std::vector<fs::path> dirs;
  std::uintmax_t bytes = 0;
  std::size_t read_since_mark = 0;
  for (auto it = fs::recursive_directory_iterator(cache_dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      dirs.push_back(it->path());
      continue;
    }
    const bool unread = access_times && st.st_atim.tv_sec == kUnreadMark && st.st_atim.tv_nsec == 0;
    read_since_mark += !unread;
    files.push_back({it->path(), static_cast<std::uintmax_t>(st.st_size), unread});
  }
  // A start that ended before it read the cache (killed early) tells nothing of what the next
  // one reads: the unread files go only once some start has read or written the cache since.
  const bool drop_unread = read_since_mark > 0;
  std::size_t removed = 0;
  std::vector<fs::path> kept;
  for (const auto& file : files) {
    if (file.unread && drop_unread) {
      removed += ::unlink(file.path.c_str()) == 0;
      continue;
    }
    bytes += file.bytes;
    kept.push_back(file.path);
  }
  if (bytes > kCompileCacheByteLimit) {
    for (const auto& file : kept) removed += ::unlink(file.c_str()) == 0;
    kept.clear();
  }
  if (access_times) {
    const struct timespec times[2] = {{.tv_sec = kUnreadMark, .tv_nsec = 0}, {.tv_sec = 0, .tv_nsec = UTIME_OMIT}};
    for (const auto& file : kept) (void)::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  // Deepest first, so a folder emptied of folders goes as well; a folder with files stays.
  for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) (void)::rmdir(dir->c_str());
  if (removed > 0)
    log::info(log::kGateway, "ensure_gateway_running: removed {} compile cache files no start read", removed);
}

}  // namespace pelmar::gateway
