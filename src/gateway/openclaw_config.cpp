/*
 * Reads openclaw.json into a state and a document, and writes it through one cycle that notices
 * foreign writes. read_config sorts failures into missing, unreadable and unparsable, and readers
 * as well as edit_openclaw_config start from it. An edit holds config_mutex throughout and
 * remembers the bytes it read; before the new text replaces the file they are compared with the
 * present ones, and a difference starts the cycle again. The mutex orders the threads of this
 * process, the comparison covers other programs.
 */
#include "gateway/openclaw_config.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>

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

// Separate from config_mutex because the hook is fetched while an edit holds that one, and a
// std::mutex must not be locked twice by the same thread.
std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& edit_hook() {
  static std::function<void()> hook;
  return hook;
}

// Returns a copy, so the hook runs with hook_mutex released and may itself call
// set_openclaw_edit_hook.
std::function<void()> current_edit_hook() {
  std::lock_guard lock(hook_mutex());
  return edit_hook();
}

// The file as read, and its bytes when it could be read at all.
OpenclawConfigRead read_config(std::optional<std::string>* bytes) {
  OpenclawConfigRead out;
  auto text = read_whole_file(openclaw_config_path());
  if (text && bytes) *bytes = *text;
  if (!text) {
    // A result starts out as Missing, so the absent file needs no state set; any other error means
    // a file that must not be taken for absent.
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

}  // namespace

std::filesystem::path openclaw_config_path() { return openclaw_home() / "openclaw.json"; }

Result<nlohmann::json> parse_openclaw_json(std::string_view text) {
  // The parser itself would skip a byte-order mark; standard JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark at the start of the text");
  return parse_json_text(text);
}

OpenclawConfigRead read_openclaw_config() { return read_config(nullptr); }

std::optional<nlohmann::json> load_openclaw_config_for_reading() {
  auto read = read_openclaw_config();
  if (read.state != OpenclawConfigRead::State::Ok) return std::nullopt;
  return std::move(read.document);
}

Status editable_openclaw_config(const OpenclawConfigRead& read) {
  switch (read.state) {
    case OpenclawConfigRead::State::Ok:
    case OpenclawConfigRead::State::Missing:
      return {};
    case OpenclawConfigRead::State::Unreadable:
      return fail("读取 openclaw.json 失败: " + read.error);
    case OpenclawConfigRead::State::Unparsable:
      break;
  }
  return fail("解析 openclaw.json 失败: " + read.error);
}

void set_openclaw_edit_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  edit_hook() = std::move(hook);
}

// `edit` runs under the edit lock and must not start another edit, which would wait for a mutex
// its own thread holds.
Status edit_openclaw_config(const OpenclawEdit& edit) {
  std::lock_guard lock(config_mutex());
  const auto path = openclaw_config_path();
  for (int attempt = 0; attempt < kOpenclawEditAttempts; ++attempt) {
    // The bytes as read, to tell a later write of another program by (nothing: no file).
    std::optional<std::string> read_bytes;
    auto read = read_config(&read_bytes);
    // The state stays Missing, so the edit can still tell an absent file from an empty object.
    if (read.state == OpenclawConfigRead::State::Missing) read.document = nlohmann::json::object();
    auto decided = edit(read);
    if (!decided) return fail(decided.error());
    if (!*decided) return {};
    std::optional<std::string> text;
    try {
      // Bytes can be present although the state is Unreadable: text that is not UTF-8 was read,
      // but is no model for the layout.
      const bool readable = read_bytes && read.state != OpenclawConfigRead::State::Unreadable;
      text = relaid_openclaw_text(readable ? &*read_bytes : nullptr, read.document);
    } catch (const std::exception& e) {
      // Only strings that are not UTF-8 fail to serialise.
      log::error(log::kGateway, "atomic_write_json: 序列化失败 {}: {}", path.string(), e.what());
      return fail(fmt::format("写入配置失败: {}", e.what()));
    }
    if (!text) return {};  // the file holds this value already
    (void)create_private_dirs(openclaw_home());
    const auto unchanged = [&] {
      if (auto hook = current_edit_hook()) hook();
      auto now = read_whole_file(path);
      // A file that has appeared meanwhile differs from the empty optional and so counts as
      // changed. When the read fails, only ENOENT with no file before counts as unchanged.
      return now ? read_bytes == *now : (!read_bytes && now.error() == ENOENT);
    };
    auto written = atomic_write_text_if(path, *text, unchanged);
    if (!written) return fail(fmt::format("写入配置失败: {}", written.error()));
    if (*written) return {};
    log::info(log::kGateway, "openclaw.json changed while it was edited; editing the newer file");
  }
  log::warn(log::kGateway, "openclaw.json kept changing while it was edited; the edit was not written");
  return fail(std::string("写入配置失败: openclaw.json 在修改期间被反复改写"));
}

nlohmann::json& ensure_object_member(nlohmann::json& object, const std::string& key) {
  // operator[] adds a null for an absent key, which the next test turns into an object like any
  // other wrong type.
  auto& member = object[key];
  if (!member.is_object()) member = nlohmann::json::object();
  return member;
}

// The result points into `value` and lasts only while that part of it does. An empty path gives
// `value` itself.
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

std::string new_gateway_token() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, or fail when a signal interrupts it; what is
  // still lacking is asked for again until all 16 are there.
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  // Sets the version digit and the two variant bits of a UUID v4: 0xAB in byte 6 becomes 0x4B, and
  // 0xFF in byte 8 becomes 0xBF. The other 122 bits stay random.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  std::string out;
  out.reserve(32);
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace pelmar::gateway
