/*
 * Keeps each settings value in a JSON file of its own, named after its key. Both directions check
 * the key before building a path from it. Reading turns every failure into null and leaves the
 * reason in the log, while writing hands its error text back to the caller.
 */
#include "shell/settings_store.hpp"

#include <cerrno>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "shell/app_data.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar {
namespace {

// Expects a key that has passed is_valid_settings_key: with no "/" or "." possible, the file stays
// directly inside the data folder.
std::filesystem::path settings_path(std::string_view key) {
  return app_data_dir() / (std::string(key) + ".json");
}

}  // namespace

bool is_valid_settings_key(std::string_view key) noexcept {
  // The empty key passes, as the loop finds nothing to reject; its file is ".json".
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

nlohmann::json read_pelmar_config(std::string_view key) {
  if (!is_valid_settings_key(key)) {
    log::warn(log::kGateway, "read_pelmar_config: invalid key '{}'", key);
    return nullptr;
  }
  auto path = settings_path(key);
  auto text = read_whole_file(path);
  if (!text) {
    // A key that was never stored has no file, which is an ordinary case and is not logged.
    if (text.error() != ENOENT)
      log::error(log::kGateway, "read_pelmar_config: failed to read {}: {}", path.string(), os_error_text(text.error()));
    return nullptr;
  }
  if (!is_valid_utf8(*text)) {
    log::error(log::kGateway, "read_pelmar_config: failed to read {}: {}", path.string(),
               "stream did not contain valid UTF-8");
    return nullptr;
  }
  auto value = parse_json_text(*text);
  if (!value) {
    log::warn(log::kGateway, "read_pelmar_config: failed to parse {}: {}", path.string(), value.error());
    return nullptr;
  }
  // Dereferencing the result gives an lvalue, so without the move the whole JSON tree would be
  // copied.
  return std::move(*value);
}

Result<std::string> write_pelmar_config(std::string_view key, const nlohmann::json& value) {
  if (!is_valid_settings_key(key)) return fail("无效的配置键: " + std::string(key));
  auto dir = app_data_dir();
  if (auto made = create_private_dirs(dir); !made) return fail("创建配置目录失败: " + made.error());
  auto path = settings_path(key);
  // A crash mid-write must not lose the old settings: replace the file in one step.
  if (auto written = atomic_write_json(path, value); !written) return fail("写入配置失败: " + written.error());
  // The value is serialised again here just to get the byte count for the log.
  log::info(log::kGateway, "write_pelmar_config: wrote {} ({} bytes)", path.string(), pretty_json(value).size());
  return std::string("ok");
}

}  // namespace pelmar
