/*
 * Creates folders that only their owner can use, and narrows the permissions of a whole existing
 * tree. The tree function first runs the creating one, then visits the folder and what lies below
 * it, remembering the first errno value to report at the end.
 */
#include "common/private_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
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
    // stat follows links, so a link to a folder counts as an existing ancestor.
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return fail(os_error_text(errno));
    missing.push_back(current);
    auto parent = current.parent_path();
    // The root is its own parent; without this check the loop would not end there.
    if (parent == current) break;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A trailing slash gives a path with an empty last name; its folder is a separate entry.
    if (it->filename() == "." || it->filename() == ".." || it->filename().empty()) continue;
    // EEXIST is accepted because another process may create the folder after the check above.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  return {};
}

namespace {

// Drops the group and other bits of one folder or file; links and what cannot be seen are skipped.
int make_owner_only(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return 0;
  // The mask keeps the owner's bits and the set-id and sticky bits, so 0755 becomes 0700.
  return ::chmod(path.c_str(), st.st_mode & 07700) == 0 ? 0 : errno;
}

}  // namespace

Status make_private_tree(const std::filesystem::path& dir) {
  if (auto made = create_private_dirs(dir); !made) return made;
  int first = make_owner_only(dir);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (int err = make_owner_only(it->path()); err && !first) first = err;
  }
  if (ec && !first) first = ec.value();
  if (first) return fail(os_error_text(first));
  return {};
}

}  // namespace pelmar
