#pragma once
// Fetching an update package: the URL and file rules, three attempts, the completeness check.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar::updater {

struct DownloadOptions {
  int attempts = 3;
  std::chrono::milliseconds retry_delay{2000};
  // Covers one whole attempt, from connecting until the last body byte.
  std::chrono::milliseconds attempt_timeout{120000};
  // How the wait between attempts is spent; empty: the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> wait;
};

// "deb", "rpm", "dmg", "exe", "msi", "AppImage" for "appimage", else "bin" (case matters).
std::string package_extension(std::string_view package_type);

// download_url itself when it begins with "http"; else a path on the update server: the base
// followed by it, with a "/" between them unless it begins with "/", "?" or "#" (so that no
// text after the base can name another host or port).
std::string resolve_download_url(std::string_view download_url);

// Empty when a package may be fetched from this URL, as root will install it: it lies on the
// update server's own origin (that of `base`), over https or, for a loopback host, plain http.
// Otherwise the refusal text. Checked before the first request and for every redirect hop.
std::string download_url_refusal(const std::string& url, const std::string& base);

// Fetches url into target with up to options.attempts attempts, each from the beginning; every
// redirect hop must pass download_url_refusal for `base`. Answers the number of bytes written,
// or the last attempt's error text.
Result<std::uint64_t> download_file(const std::string& url, const std::string& base,
                                    const std::filesystem::path& target, const DownloadOptions& options);

// Downloads from the update server (update_base_url) into "pelmar_update.<ext>" inside a new
// private folder (0700) of the temporary folder and answers the file's path. A URL off the
// server's origin is refused before anything is fetched; the folder is removed again when the
// download fails.
Result<std::filesystem::path> download_package(const std::string& download_url, const std::string& package_type,
                                               const DownloadOptions& options = {});

// Removes a file that download_package wrote, together with its private folder.
void remove_downloaded_package(const std::filesystem::path& file);

}  // namespace pelmar::updater
