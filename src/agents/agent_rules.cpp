// The pure parts of agent management: names, ids, the model list, the workspace texts.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "agents/agents.hpp"
#include "agents/command_support.hpp"
#include "common/file_io.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "gateway/guest_agents.hpp"
#include "gateway/openclaw_home.hpp"

namespace pelmar::agents {

// Works byte by byte without the locale, so the bytes of a multi-byte UTF-8 character, which all
// lie above 0x7F, pass through unchanged.
std::string lowercase_ascii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // NUL needs its own search: a set given as a string literal ends at its first NUL, so it could
  // not list that character.
  return name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

namespace {
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

Result<std::string> validate_agent_id(std::string_view agent_id) {
  const auto id = trim_unicode_space(agent_id);
  if (id.empty()) return fail(std::string(kEmptyIdText));
  // The empty test above keeps front() valid. The size is in bytes, which equals characters for an
  // id that passes, since only ASCII gets through.
  if (id.size() > 64 || !ascii_alnum(id.front())) return fail(std::string(kBadIdText));
  for (char c : id.substr(1))
    if (!ascii_alnum(c) && c != '_' && c != '-') return fail(std::string(kBadIdText));
  return std::string(id);
}

Result<std::string> validate_new_agent_id(std::string_view agent_id) {
  auto valid = validate_agent_id(agent_id);
  if (!valid) return valid;
  // Lowered first so that "Bot-GUEST" is refused like "bot-guest". The second test keeps room for
  // the guest id: 58 characters plus the 6 of "-guest" reach the 64 that validate_agent_id allows.
  if (lowercase_ascii(*valid).ends_with(gateway::kGuestAgentSuffix) || !gateway::guest_agent_key(*valid))
    return fail(std::string(kNoGuestRoomIdText));
  return valid;
}

// Looks through both shapes of the config, the keys of "entries" and the "id" fields of "list". A
// part that is absent or of the wrong type counts as holding no agent and raises no error.
bool agents_config_has_agent(const json& agents, std::string_view id) {
  if (!agents.is_object()) return false;
  // The gateway folds ids to lower case; a key the one-time upgrade kept in its own case names
  // the same agent.
  const auto same_id = [wanted = lowercase_ascii(std::string(id))](const std::string& listed) {
    return lowercase_ascii(listed) == wanted;
  };
  if (auto entries = agents.find("entries"); entries != agents.end() && entries->is_object())
    for (const auto& [key, value] : entries->items())
      if (same_id(key)) return true;
  if (auto list = agents.find("list"); list != agents.end() && list->is_array()) {
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      auto item_id = item.find("id");
      // is_string has to come before get_ref, which throws on a value of another type.
      if (item_id != item.end() && item_id->is_string() && same_id(item_id->get_ref<const std::string&>())) return true;
    }
  }
  return false;
}

// Entries that are not objects, have no string "id" or lack the prefix are skipped, so one odd
// record does not lose the rest of the list. The order of the input is kept.
ordered_json agents_from_models(const json& models) {
  static constexpr std::string_view kPrefix = "openclaw/";
  ordered_json out = ordered_json::array();
  if (!models.is_array()) return out;
  for (const auto& model : models) {
    if (!model.is_object()) continue;
    auto id = model.find("id");
    if (id == model.end() || !id->is_string()) continue;
    const auto& full = id->get_ref<const std::string&>();
    if (!full.starts_with(kPrefix) || full == "openclaw/default") continue;
    // A view into the model's own string, shortened until no prefix is left:
    // "openclaw/openclaw/main" becomes "main".
    std::string_view rest = full;
    while (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
    ordered_json agent = ordered_json::object();
    agent["id"] = std::string(rest);
    auto name = model.find("name");
    // Without a string "name" the unshortened id is shown: "openclaw/main" gives id "main" and
    // name "openclaw/main".
    agent["name"] = (name != model.end() && name->is_string()) ? name->get<std::string>() : full;
    out.push_back(std::move(agent));
  }
  return out;
}

// The match is exact and case-sensitive, so a caller's text picks one of three fixed names and
// never becomes part of a path. The views point at string literals and stay valid after the call.
std::optional<std::string_view> agent_file_name(std::string_view file_type) {
  if (file_type == "identity") return "IDENTITY.md";
  if (file_type == "soul") return "SOUL.md";
  if (file_type == "memory") return "MEMORY.md";
  return std::nullopt;
}

std::string soul_text(std::string_view agent_name) {
  std::string text = "# SOUL.md \u2014 ";
  text += agent_name;
  text += "\n\n_由澜贝机器人自动创建。_\n";
  return text;
}

// The marker quoted in the first rule is how the agent tells a group message from a private one,
// so it has to read exactly as the messages carry it.
std::string agents_text(std::string_view agent_name) {
  std::string text = "# AGENTS.md - ";
  text += agent_name;
  text +=
      "\n\nYour workspace.\n\n## 频道规则\n\n"
      "- **多人频道**（群聊或社团频道，消息带 `<!-- 澜贝多人频道消息 -->` 注释块）：**禁止调用 `ask_user` "
      "工具**。需要用户选择时，用普通文字提问并列出选项让用户回复，或直接给一个默认选择继续。\n"
      "- **DM 私聊**（消息无该注释块）：可以使用 `ask_user` 工具提问。\n";
  return text;
}

// The id is joined as it stands, and an absolute path on the right of "/" would replace the whole
// base, so pass an id that was validated before.
fs::path agent_workspace(std::string_view agent_id) {
  return gateway::openclaw_home() / "workspace" / fs::path(std::string(agent_id));
}

namespace {
// Creates the file, which must not exist yet, and writes the whole text.
Status write_new_file(const fs::path& path, std::string_view content) {
  auto error_text = [&](int code) { return fmt::format("{}: {}", shown(path), std::strerror(code)); };
  // The "x" makes the check for an existing file and the creation one step, so a file that appears
  // in between is not overwritten.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (!file) return fail(error_text(errno));
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // Saved at once, because fclose may change errno before the error text is built.
  const int write_errno = errno;
  // fclose writes out what is still buffered, so a full disk may show only here; a good fwrite
  // alone does not prove the text was stored.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return fail(error_text(written ? errno : write_errno));
  return {};
}
}  // namespace

Status write_agent_workspace_files(const fs::path& workspace, std::string_view agent_name,
                                   std::string_view identity_content) {
  std::error_code ec;
  // A folder that is already there is no error and leaves ec clear, which is why ec is tested and
  // not the returned bool.
  fs::create_directories(workspace, ec);
  if (ec) return fail(fmt::format("{}: {}", shown(workspace), ec.message()));
  fs::create_directory(workspace / "sessions", ec);
  if (ec) return fail(fmt::format("{}: {}", shown(workspace / "sessions"), ec.message()));
  // The first failure ends the sequence and nothing made earlier is removed, so a second call on
  // the same workspace stops here at the existing IDENTITY.md.
  if (auto done = write_new_file(workspace / "IDENTITY.md", identity_content); !done) return done;
  if (auto done = write_new_file(workspace / "SOUL.md", soul_text(agent_name)); !done) return done;
  return write_new_file(workspace / "AGENTS.md", agents_text(agent_name));
}

std::optional<ParsedCliOutput> parse_cli_json(std::string_view text) {
  if (auto whole = parse_json_text<ordered_json>(text)) return ParsedCliOutput{std::move(*whole), false};
  const auto open = text.find('[');
  const auto close = text.rfind(']');
  // Also keeps the length below from wrapping around when the last "]" stands before the first
  // "[".
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  // For "ok [1,2] end" open is 3 and close is 7, so 5 characters, "[1,2]", are parsed. A bracket
  // in a log line before the array widens the span, and the parse then usually fails.
  auto span = parse_json_text<ordered_json>(text.substr(open, close - open + 1));
  if (!span) return std::nullopt;
  return ParsedCliOutput{std::move(*span), true};
}

}  // namespace pelmar::agents
