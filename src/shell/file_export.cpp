/*
 * Saves a text in three stages: settle the target path, create its parent folders, then open and
 * write the file with plain system calls. The first failure ends the work and is returned as a
 * message for the user.
 */
#include "shell/file_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "platform/paths.hpp"

namespace pelmar {

Result<std::string> write_file(std::string_view path, std::string_view content, bool overwrite) {
  std::string target(path);
  // With the profile folder /home/u, "~/a/b.md" becomes "/home/u/a/b.md": substr(1) drops the
  // tilde and keeps the slash.
  if (target.starts_with("~/")) {
    // The page gets the written path back as text, so a profile path that is not UTF-8 is not used.
    if (auto home = platform::profile_dir(); home && is_valid_utf8(home->string())) target = home->string() + target.substr(1);
  }

  auto parent = std::filesystem::path(target).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail("创建目录失败: " + os_error_text(ec));
  }

  // O_EXCL makes the existence test and the creation one step, so a file that appears just before
  // the open is not overwritten.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  int fd = ::open(target.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST && !overwrite) return fail(std::string(kFileExistsError) + target);
  if (fd < 0) return fail("写入失败: " + os_error_text(errno));
  int err = 0;
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  // close can report a late write error, but an earlier one from write is kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err) return fail("写入失败: " + os_error_text(err));
  return target;
}

}  // namespace pelmar
