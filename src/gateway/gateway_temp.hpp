#pragma once
// The gateway's temporary folder, one of the program's own under its data folder: Node's compile
// cache lives there, so it survives a cleared /tmp (a start after a reboot stays warm), and it
// is trimmed before each start. With WeCom the gateway loads the plugin from a new copy at every
// start, and each copy would add ~1000 cache files that no later start reads.
#include <cstdint>
#include <filesystem>

namespace pelmar::gateway {

// <app data>/gateway-tmp, given to the gateway as TMPDIR.
std::filesystem::path gateway_temp_dir();

// The compile cache inside it, where the gateway puts it.
std::filesystem::path gateway_compile_cache_dir();

// Above this the whole cache goes, whatever was read (a file system that keeps no access times).
inline constexpr std::uintmax_t kCompileCacheByteLimit = 512ull * 1024 * 1024;

// Removes the cache files that no start read since the previous trim, then marks the rest unread
// (an access time from 1970; the next read sets it again). When no start read or wrote any file
// since (one killed before it got to the cache), nothing is taken for unread. Empty folders go
// too. On a file system mounted noatime only the size limit applies.
void trim_compile_cache(const std::filesystem::path& cache_dir);

}  // namespace pelmar::gateway
