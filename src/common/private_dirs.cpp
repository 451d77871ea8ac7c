#include "common/private_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "common/os_error.hpp"

namespace pelmar {

Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  // Walk up to the first existing ancestor, then create downwards.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path current = dir;
  while (!current.empty()) {
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return fail(os_error_text(errno));
    missing.push_back(current);
    auto parent = current.parent_path();
    if (parent == current) break;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (it->filename() == "." || it->filename() == ".." || it->filename().empty()) continue;
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace pelmar
