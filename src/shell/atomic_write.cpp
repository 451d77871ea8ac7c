/*
 * Replaces files so that a reader sees the old content or the new, not a part. Text goes to a
 * temporary file beside the target, is flushed to disk and renamed over it; then the folder is
 * flushed. JSON, plain text and file copies all end in the same conditional write. Writers to one
 * target within this process take turns, because they share one temporary name.
 */
#include "shell/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace pelmar {
namespace {

// One lock per target path, kept only while some writer holds or waits for it.
class TargetLocks {
 public:
  // The user is counted before waiting, so the entry cannot be erased while someone waits for it.
  // The reference stays valid during the wait because inserting into or erasing other keys from a
  // map does not move it.
  void lock(const std::string& key) {
    std::unique_lock guard(mutex_);
    auto& entry = entries_[key];
    ++entry.users;
    changed_.wait(guard, [&] { return !entry.held; });
    entry.held = true;
  }
  // Only for a key this caller has locked, as the entry is assumed to exist. All waiters are woken
  // because one condition variable serves every key, and a single wake-up could reach a waiter for
  // another path.
  void unlock(const std::string& key) {
    std::lock_guard guard(mutex_);
    auto it = entries_.find(key);
    it->second.held = false;
    if (--it->second.users == 0) entries_.erase(it);
    changed_.notify_all();
  }

 private:
  struct Entry {
    int users = 0;
    bool held = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_;
};

// One table for the whole process; separate tables would not exclude each other.
TargetLocks& target_locks() {
  static TargetLocks locks;
  return locks;
}

// Ties the lock to a scope, so each early return releases it.
class TargetLock {
 public:
  explicit TargetLock(std::string key) : key_(std::move(key)) { target_locks().lock(key_); }
  ~TargetLock() { target_locks().unlock(key_); }
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  std::string key_;
};

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Writes the whole buffer, flushes it to stable storage and closes; returns 0 or an errno value.
int write_synced(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  // A new file starts readable by its owner only and gets its final mode from fchmod, which the
  // umask does not affect.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = 0;
  // A stray temporary file from an older run may carry other permissions.
  if (::fchmod(fd, mode) != 0) err = errno;
  size_t done = 0;
  while (err == 0 && done < text.size()) {
    // A write may take only part of the buffer, so the loop goes on from the bytes done; an
    // interrupted call is repeated.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // A close error is reported only when nothing failed earlier, so the first cause is kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// Makes the rename itself durable. Best effort: the new content is already in place, so a failure
// is not reported. An empty path, from a bare file name, means the working directory.
void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace {

// The caller has already written the indentation of the first line; this adds that of the members
// and the closing bracket. At depth 1, members get 4 spaces and the bracket 2. Empty containers
// and those at the depth limit are written compactly, which also bounds the recursion here.
void write_pretty(const nlohmann::json& value, std::size_t depth, std::string& out) {
  const bool container = value.is_object() || value.is_array();
  if (!container || value.empty() || depth >= kPrettyJsonDepth) {
    out += value.dump();
    return;
  }
  const std::string inner(2 * (depth + 1), ' ');
  out += value.is_object() ? "{\n" : "[\n";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out += inner;
    if (value.is_object()) {
      out += nlohmann::json(it.key()).dump();
      out += ": ";
    }
    write_pretty(*it, depth + 1, out);
  }
  out += '\n';
  out.append(2 * depth, ' ');
  out += value.is_object() ? '}' : ']';
}

}  // namespace

std::string pretty_json(const nlohmann::json& value) {
  std::string out;
  write_pretty(value, 0, out);
  return out;
}

Status atomic_write_json(const std::filesystem::path& target, const nlohmann::json& value) {
  std::string text;
  try {
    text = pretty_json(value);
  } catch (const std::exception& e) {
    // Only strings that are not UTF-8 fail to serialise.
    log::error(log::kGateway, "atomic_write_json: 序列化失败 {}: {}", target.string(), e.what());
    return fail(e.what());
  }
  return atomic_write_text(target, text);
}

// Three outcomes: true when replaced, false when still_current declined, an error when something
// failed. The target is untouched in the last two.
Result<bool> atomic_write_text_if(const std::filesystem::path& target, std::string_view text,
                                  const std::function<bool()>& still_current, unsigned mode) {
  auto name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    log::error(log::kGateway, "atomic_write_json: 无效的 path {}", quoted(target.string()));
    return fail("无效的 path " + quoted(target.string()));
  }
  auto dir = target.parent_path();
  // In the same folder, since rename cannot cross file systems: "conf/a.json" is written through
  // "conf/.a.json.tmp".
  auto temp = dir / ("." + name + ".tmp");

  std::error_code ec;
  auto absolute = std::filesystem::absolute(target, ec);
  // Absolute and normalised, so "x/../a.json" and "a.json" share a lock. It must be held before
  // the temporary file is opened and until after the rename.
  TargetLock lock((ec ? target : absolute).lexically_normal().string());

  if (int err = write_synced(temp, text, static_cast<mode_t>(mode & 07777))) {
    auto reason = os_error_text(err);
    log::error(log::kGateway, "atomic_write_json: 写 .tmp 失败 {}: {}", temp.string(), reason);
    ::unlink(temp.c_str());  // a part written (a full disk) would otherwise stay behind
    return fail(reason);
  }
  // Asked as late as possible, after the slow write and under the lock, so a writer that waited
  // its turn can still withdraw outdated text.
  if (still_current && !still_current()) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto reason = os_error_text(errno);
    log::error(log::kGateway, "atomic_write_json: rename 失败 {} -> {}: {}", temp.string(), target.string(),
               reason);
    ::unlink(temp.c_str());
    return fail(reason);
  }
  sync_dir(dir);
  log::debug(log::kGateway, "atomic_write_json: 写入 {}", target.string());
  return true;
}

Status atomic_write_text(const std::filesystem::path& target, std::string_view text, unsigned mode) {
  // With an empty predicate the write cannot be declined, so only errors need passing on.
  if (auto written = atomic_write_text_if(target, text, {}, mode); !written) return fail(written.error());
  return {};
}

// Carries over the permission bits, so a 0600 source gives a 0600 copy; owner and times are not
// copied. The whole file is held in memory.
Status atomic_copy_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(os_error_text(errno));
  auto bytes = read_whole_file(source);
  if (!bytes) return fail(os_error_text(bytes.error()));
  return atomic_write_text(target, *bytes, st.st_mode & 07777);
}

}  // namespace pelmar
