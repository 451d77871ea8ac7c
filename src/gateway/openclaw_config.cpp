#include "gateway/openclaw_config.hpp"


#include <cerrno>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/openclaw_layout.hpp"
#include "common/log.hpp"
#include "shell/app_data.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar::gateway {
namespace {

std::mutex& config_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::filesystem::path openclaw_config_path() { return openclaw_home() / "openclaw.json"; }

Result<nlohmann::json> parse_openclaw_json(std::string_view text) {
  // The parser itself would skip a byte-order mark; standard JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark at the start of the text");
  return parse_json_text(text);
}

OpenclawConfigRead read_openclaw_config() {
  OpenclawConfigRead out;
  auto text = read_whole_file(openclaw_config_path());
  if (!text) {
    if (text.error() == ENOENT) return out;
    out.state = OpenclawConfigRead::State::Unreadable;
    out.error = os_error_text(text.error());
    return out;
  }
  if (!is_valid_utf8(*text)) {
    out.state = OpenclawConfigRead::State::Unreadable;
    out.error = "stream did not contain valid UTF-8";
    return out;
  }
  auto parsed = parse_openclaw_json(*text);
  if (!parsed) {
    out.state = OpenclawConfigRead::State::Unparsable;
    out.error = parsed.error();
    return out;
  }
  out.state = OpenclawConfigRead::State::Ok;
  out.document = std::move(*parsed);
  return out;
}

std::optional<nlohmann::json> load_openclaw_config_for_reading() {
  auto read = read_openclaw_config();
  if (read.state != OpenclawConfigRead::State::Ok) return std::nullopt;
  return std::move(read.document);
}

Result<nlohmann::json> load_openclaw_config_for_editing() {
  // A failure here shows up as the failure of the write that follows.
  (void)create_private_dirs(openclaw_home());
  auto read = read_openclaw_config();
  switch (read.state) {
    case OpenclawConfigRead::State::Ok:
      return std::move(read.document);
    case OpenclawConfigRead::State::Missing:
      return nlohmann::json::object();
    case OpenclawConfigRead::State::Unreadable:
      return fail("读取 openclaw.json 失败: " + read.error);
    case OpenclawConfigRead::State::Unparsable:
      break;
  }
  return fail("解析 openclaw.json 失败: " + read.error);
}

Status save_openclaw_config(const nlohmann::json& document) {
  const auto path = openclaw_config_path();
  auto old_text = read_whole_file(path);
  const bool readable = old_text && is_valid_utf8(*old_text);
  std::optional<std::string> text;
  try {
    text = relaid_openclaw_text(readable ? &*old_text : nullptr, document);
  } catch (const std::exception& e) {
    // Only strings that are not UTF-8 fail to serialise.
    log::error(log::kGateway, "atomic_write_json: 序列化失败 {}: {}", path.string(), e.what());
    return fail(e.what());
  }
  if (!text) return {};  // the file holds this value already
  return atomic_write_text(path, *text);
}

std::unique_lock<std::mutex> lock_openclaw_config() { return std::unique_lock(config_mutex()); }

nlohmann::json& ensure_object_member(nlohmann::json& object, const std::string& key) {
  auto& member = object[key];
  if (!member.is_object()) member = nlohmann::json::object();
  return member;
}

const nlohmann::json* find_member(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
  const nlohmann::json* at = &value;
  for (auto name : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(name);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

}  // namespace pelmar::gateway
