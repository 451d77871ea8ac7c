// The package goes straight to its file as it arrives, so memory stays small whatever the
// package's size; a failed attempt leaves nothing behind for the next one to trip over.
#include "updater/package_download.hpp"
#include "updater/package_types.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/port_holders.hpp"
#include "shell/http_client.hpp"
#include "updater/platform_info.hpp"

namespace pelmar::updater {
namespace {

namespace fs = std::filesystem;

// Only A to Z change, whatever the locale; bytes of multi-byte characters pass through as they
// are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ascii_lower);
  return text;
}

// Gives the first Content-Length value that reads wholly as a non-negative decimal. A value such
// as "12a" or "-1" is passed over and the search goes on. With none found the length is unknown,
// and the completeness check has nothing to compare.
std::optional<long> content_length(const http::HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (lower(name) != "content-length") continue;
    long long n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // from_chars stops at the first character it cannot use, so "12, 12" would read as 12 without
    // the comparison of end with the end of the value.
    if (ec == std::errc() && end == value.data() + value.size() && n >= 0) return static_cast<long>(n);
  }
  return std::nullopt;
}

// Buffered writes to the target file, opened empty (0600) for each attempt.
class TargetFile {
 public:
  // O_EXCL makes the open fail when the path already exists, so download_file has to remove the
  // file of a failed attempt before the next one starts.
  explicit TargetFile(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_ < 0) error_ = os_error_text(errno);
    buffer_.reserve(kBuffer);
  }
  ~TargetFile() {
    // Closes without flushing: an attempt that ends early drops what is still buffered.
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  bool append(std::string_view bytes) {
    if (!ok()) return false;
    // Earlier bytes must reach the file first. With 600 KiB buffered, a 500 KiB chunk passes the 1
    // MiB limit, so the buffer is written out and the chunk then starts a new one. A chunk of 1
    // MiB or more skips the buffer.
    if (buffer_.size() + bytes.size() > kBuffer && !flush()) return false;
    if (bytes.size() >= kBuffer) return write_all(bytes);
    buffer_.append(bytes);
    return true;
  }

  bool finish() {
    if (!flush()) return false;
    // close may report a write error that no write call did, so success is settled only after it.
    // Setting fd_ to -1 in either case keeps the destructor from closing the same number twice.
    if (::close(fd_) != 0) error_ = os_error_text(errno);
    fd_ = -1;
    return ok();
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;

  bool flush() {
    bool done = write_all(buffer_);
    buffer_.clear();
    return done;
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 sets no errno, so EIO takes its place.
        error_ = os_error_text(n < 0 ? errno : EIO);
        return false;
      }
      // write may take fewer bytes than it was given; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_ = -1;
  std::string error_;
  std::string buffer_;
};

// The outcome of one try, from which download_file decides whether to log, retry or answer.
struct Attempt {
  std::string error;      // empty on success
  bool warn = false;      // log the failure at WARN
  bool final = false;     // no further attempt can help (the file cannot be written)
  std::uint64_t bytes = 0;
};

// Runs one request whose callbacks leave their findings in the locals below. Afterwards these are
// checked in order: a failed write, a failed request, the status, an empty body, the declared
// length, and last the final flush and close.
Attempt attempt_download(const std::string& url, const std::string& base, const fs::path& target,
                         const DownloadOptions& options) {
  TargetFile file(target);
  if (!file.ok()) return {fmt::format("写入失败: {}", file.error()), false, true};

  long status = 0;
  std::optional<long> declared;
  std::uint64_t received = 0;
  bool write_failed = false;

  http::Request request;
  request.url = url;
  request.connect_timeout = options.attempt_timeout;
  request.total_timeout = options.attempt_timeout;
  request.refuse_redirect = [&base](const std::string& next) { return download_url_refusal(next, base); };
  request.on_head = [&](long code, const http::HeaderList& headers) {
    // Recorded even when the answer is false, because the status check after the request builds
    // its error text from it.
    status = code;
    declared = content_length(headers);
    return code >= 200 && code <= 299;
  };
  request.on_body = [&](std::string_view chunk) {
    if (!file.append(chunk)) {
      write_failed = true;
      return false;
    }
    received += chunk.size();
    return true;
  };

  auto response = http::perform(request);
  // Looked at before the response, since the callback that met the write error also stopped the
  // body. The cause is the file, so `final` rules out another attempt.
  if (write_failed) return {fmt::format("写入失败: {}", file.error()), false, true};
  if (!response) {
    const auto& error = response.error();
    if (error.kind == http::ErrorKind::Body) {
      // A body that ended before its declared length is incomplete, not unreadable.
      if (!error.timed_out && declared && static_cast<std::uint64_t>(*declared) != received)
        return {fmt::format("文件不完整: 预期 {} 字节, 实际下载 {} 字节", *declared, received)};
      return {fmt::format("读取失败: {}", error.describe())};
    }
    return {fmt::format("下载失败: {}", error.describe()), true};
  }
  if (status < 200 || status > 299) {
    auto reason = http::reason_phrase(status);
    return {fmt::format("服务器返回错误: {} {}", status, reason.empty() ? "Unknown" : reason), true};
  }
  if (received == 0) return {"下载的文件为空"};
  if (declared && static_cast<std::uint64_t>(*declared) != received)
    return {fmt::format("文件不完整: 预期 {} 字节, 实际下载 {} 字节", *declared, received)};
  // Up to 1 MiB may still sit in the buffer until here, so a full disk can show up only now.
  if (!file.finish()) return {fmt::format("写入失败: {}", file.error()), false, true};
  return {{}, false, false, received};
}

}  // namespace

std::string package_extension(std::string_view package_type) {
  const PackageType* type = find_package_type(package_type);
  return std::string(type ? type->extension : "bin");
}

std::string resolve_download_url(std::string_view download_url) {
  if (download_url.size() >= 4 && download_url.starts_with("http")) return std::string(download_url);
  std::string url = update_base_url();
  if (!download_url.empty() && download_url.front() != '/' && download_url.front() != '?' && download_url.front() != '#')
    url += '/';
  return url + std::string(download_url);
}

std::string download_url_refusal(const std::string& url, const std::string& base) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return fmt::format("下载地址无效: {}", url);
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string value;
    // A part that cannot be read stays empty, and an empty scheme is refused below.
    if (curl_url_get(handle.get(), which, &text, 0) == CURLUE_OK && text) value = text;
    curl_free(text);
    return value;
  };
  const std::string scheme = lower(part(CURLUPART_SCHEME));
  if (scheme != "https" && !(scheme == "http" && platform::is_loopback_host(part(CURLUPART_HOST))))
    return fmt::format("下载地址不安全（安装包只能通过 https 下载）: {}", url);
  const auto server = http::origin_of(base);
  if (!server) return fmt::format("更新服务器地址无效，无法下载安装包: {}", base);
  // A URL without an origin gives an empty optional, which differs from the server's and is
  // refused too.
  if (http::origin_of(url) != server)
    return fmt::format("下载地址不在更新服务器上（安装包只能从 {} 下载）: {}", *server, url);
  return {};
}

// Needs options.attempts of at least 1. Three attempts wait at most twice, since no wait follows
// the last one.
Result<std::uint64_t> download_file(const std::string& url, const std::string& base, const fs::path& target,
                                    const DownloadOptions& options) {
  std::string last_error;
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    Attempt result = attempt_download(url, base, target, options);
    if (result.error.empty()) return result.bytes;
    last_error = std::move(result.error);
    std::error_code ec;
    // Without this the next attempt's O_EXCL open would fail on the leftover file. It also runs
    // after the last attempt, so no partial package stays behind.
    fs::remove(target, ec);
    const bool more = attempt < options.attempts && !result.final;
    // On the last attempt only a server status is logged here; other errors just go back to the
    // caller.
    if (result.warn && (more || last_error.starts_with("服务器返回错误")))
      log::warn(log::kLib, "download_file: attempt {} failed: {}", attempt, last_error);
    if (!more) break;
    if (options.wait)
      options.wait(options.retry_delay);
    else
      std::this_thread::sleep_for(options.retry_delay);
  }
  return fail(last_error);
}

Result<fs::path> download_package(const std::string& download_url, const std::string& package_type,
                                  const DownloadOptions& options) {
  const std::string base = update_base_url();
  const std::string url = resolve_download_url(download_url);
  if (auto refusal = download_url_refusal(url, base); !refusal.empty()) return fail(refusal);

  std::string pattern = (platform::temp_dir() / "pelmar-update-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so from here on `pattern` holds the folder's
  // real name.
  if (!::mkdtemp(pattern.data())) return fail(fmt::format("写入失败: {}", os_error_text(errno)));
  const fs::path target = fs::path(pattern) / ("pelmar_update." + package_extension(package_type));
  log::info(log::kLib, "install_update: downloading {} ({}) -> {}", url, package_type, target.string());

  auto bytes = download_file(url, base, target, options);
  if (!bytes) {
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return fail(bytes.error());
  }
  log::info(log::kLib, "install_update: downloaded {} bytes", *bytes);
  return target;
}

void remove_downloaded_package(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  fs::path dir = file.parent_path();
  // A file from elsewhere keeps its folder, as the name lacks the prefix. fs::remove takes only an
  // empty folder, so one that holds anything else stays as well.
  if (dir.filename().string().starts_with("pelmar-update-")) fs::remove(dir, ec);
}

}  // namespace pelmar::updater
