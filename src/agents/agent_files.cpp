// The agents' workspace files and skills: the local file first, the gateway when it cannot
// serve. Each fall-back logs its attempt at INFO and its failure at WARN; only the final text
// reaches the page.
#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "agents/agent_owners.hpp"
#include "agents/agents.hpp"
#include "agents/command_support.hpp"
#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/guest_agents.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"

namespace pelmar::agents {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using log::kGateway;

namespace {

// Reads a whole regular file; nothing when it is missing, an error text when it can't be read.
Result<std::optional<std::string>> read_local(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  // A status error ends here too, so a path that cannot be examined gives an empty optional like a
  // missing one, and the caller goes on to the gateway without a warning.
  if (ec || !fs::exists(status)) return std::optional<std::string>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::error_code(errno, std::generic_category()).message());
  std::ostringstream buffer;
  // An empty file inserts no characters, which sets the fail state on `buffer` and not on `in`.
  // The check below looks at `in` alone, so an empty file comes back as an empty string and not as
  // an error.
  buffer << in.rdbuf();
  if (in.bad()) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  auto text = std::move(buffer).str();
  // Some platforms let a directory be opened as a stream, so the status taken before the open
  // settles the matter here, whatever the read gave.
  if (fs::is_directory(status)) return fail("Is a directory");
  // Text in another encoding becomes an error, which sends the read command on to the gateway
  // instead of handing broken text to the page.
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

// One of the two file commands: its name in logs, its verb in error texts, why it needed the
// gateway, and the gateway's method that serves it when the local file cannot.
struct FileCommand {
  std::string_view name;
  std::string_view verb;
  // Used twice in file_over_gateway: when no authenticated connection is there before the call,
  // and when the call itself reports that the connection is gone.
  std::string_view offline;
  std::string_view method;
};

constexpr FileCommand kReadFile{"read_openclaw_agent_file", "读取", "本地文件不存在且 Gateway 未连接",
                                "agents.files.get"};
constexpr FileCommand kWriteFile{"write_openclaw_agent_file", "写入", "本地写入失败且 Gateway 未连接",
                                 "agents.files.set"};

// For kWriteFile, "SOUL.md" and the reason "Gateway 拒绝了写入" this gives "无法写入 agent 文件
// SOUL.md：Gateway 拒绝了写入".
std::string file_error(const FileCommand& command, std::string_view file, std::string_view reason) {
  return fmt::format("无法{} agent 文件 {}：{}", command.verb, file, reason);
}

// Both file commands call this first, so an unknown type is refused before a path is built or a
// request sent.
Result<std::string_view> known_file(const std::string& file_type) {
  if (auto file = agent_file_name(file_type)) return *file;
  return fail(fmt::format("Unknown file type: {}", file_type));
}

// The gateway's answer to the command, asked once the local file could not serve it. The
// gateway names workspace files by file name.
Result<json> file_over_gateway(gateway::GatewayClient& client, const FileCommand& command, const std::string& agent_id,
                               const std::string& file_type, std::string_view file, json params,
                               const AgentEnvironment& env) {
  if (!gateway::is_authenticated(client)) return fail(file_error(command, file, command.offline));
  log::info(kGateway, "{}: sent Gateway RPC for {}/{}", command.name, agent_id, file_type);
  // Added to the caller's params, which are taken by value: a read sends just these two members, a
  // write sends them beside its "content".
  params["agentId"] = agent_id;
  params["name"] = file;
  auto payload = gateway::gateway_rpc_wait(client, std::string(command.method), std::move(params), env.rpc_wait_secs);
  if (payload) return payload;
  // The connection can drop between the check above and the call. That error is known by its exact
  // text and gets the same offline message; other errors are worded by rpc_failure.
  if (payload.error() == "Gateway not connected") return fail(file_error(command, file, command.offline));
  return fail(file_error(command, file, rpc_failure(payload.error())));
}

}  // namespace

Result<std::string> read_openclaw_agent_file(gateway::GatewayClient& client, const std::string& agent_id,
                                             const std::string& file_type, const AgentEnvironment& env) {
  const auto file = known_file(file_type);
  if (!file) return fail(file.error());
  // The id becomes a folder name, so the disk is tried for a plain name alone. Another id skips
  // the local step and goes to the gateway as it was given.
  if (is_plain_name(agent_id)) {
    const auto path = agent_workspace(agent_id) / std::string(*file);
    auto local = read_local(path);
    if (!local) {
      // A failed local read is not final: after the warning, control falls through to the gateway
      // just as it does for a missing file.
      log::warn(kGateway, "Failed to read local agent file: {}", local.error());
    } else if (*local) {
      log::info(kGateway, "read agent file from local: {}", shown(path));
      // `*local` is the optional and `**local` the text. An empty file holds an empty string,
      // which counts as found, so the gateway is not asked.
      return std::move(**local);
    }
  }
  auto payload = file_over_gateway(client, kReadFile, agent_id, file_type, *file, json::object(), env);
  if (!payload) return fail(payload.error());
  // Two answers are understood: {"file": {"content": "..."}} gives the text, and {"file":
  // {"missing": true}} gives an empty string, so a file not yet written opens as blank and not as
  // an error. Content is looked at first; a reply with neither ends in the error below.
  if (const auto* entry = gateway::find_member(*payload, {"file"}); entry && entry->is_object()) {
    if (auto content = entry->find("content"); content != entry->end() && content->is_string())
      return content->get<std::string>();
    if (auto gone = entry->find("missing"); gone != entry->end() && gone->is_boolean() && gone->get<bool>())
      return std::string();
  }
  return fail(file_error(kReadFile, *file, "Gateway 未返回文件内容"));
}

Result<std::string> write_openclaw_agent_file(gateway::GatewayClient& client, const std::string& raw_id,
                                              const std::string& file_type, const std::string& content,
                                              const AgentEnvironment& env, const std::string& account) {
  const auto file = known_file(file_type);
  if (!file) return fail(file.error());
  // The ownership check comes before anything is written, on either road. It also yields the
  // canonical id, so "Alice" and "alice" reach the same folder; use `agent_id` and not `raw_id`
  // from here on.
  auto owned = agent_of_account(raw_id, account);
  if (!owned) return fail(std::move(owned).error());
  const std::string& agent_id = *owned;
  {
    const auto dir = agent_workspace(agent_id);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Not fatal: the result of write_local below decides whether the local road worked, and its
    // failure leads to the gateway.
    if (ec) log::warn(kGateway, "Failed to create agent dir {}: {}", shown(dir), ec.message());
    const auto path = dir / std::string(*file);
    auto written = write_local(path, content);
    if (written) {
      log::info(kGateway, "write agent file to local: {}", shown(path));
      // Runs once the new text is stored, here and after the gateway's "ok" below; a failed write
      // returns without it.
      gateway::ensure_guest_agents();
      return std::string("ok");
    }
    log::warn(kGateway, "Failed to write local agent file: {}", written.error());
  }
  auto payload = file_over_gateway(client, kWriteFile, agent_id, file_type, *file, json{{"content", content}}, env);
  if (!payload) return fail(payload.error());
  // Just a boolean true counts as success. A reply without "ok", or with 1 or "true" in its place,
  // is reported as a refusal.
  if (const auto* ok = gateway::find_member(*payload, {"ok"}); ok && ok->is_boolean() && ok->get<bool>()) {
    gateway::ensure_guest_agents();
    return std::string("ok");
  }
  return fail(file_error(kWriteFile, *file, "Gateway 拒绝了写入"));
}

// ---------------------------------------------------------------- skills

Result<std::string> write_openclaw_agent_skill(const std::string& raw_id, const std::string& skill_name,
                                               const std::string& content, const std::string& account) {
  // The name becomes a folder below "skills", so one that is not plain is refused before the
  // record is read or a folder made.
  if (!is_plain_name(skill_name)) return fail(fmt::format("无效的 skill 名称: {}", skill_name));
  auto owned = agent_of_account(raw_id, account);
  if (!owned) return fail(std::move(owned).error());
  const std::string& agent_id = *owned;
  // Skill "weather" of agent "alice" ends up as skills/weather/SKILL.md inside alice's workspace.
  const auto dir = agent_workspace(agent_id) / "skills" / fs::path(skill_name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Skills have no gateway road, so a folder that cannot be made ends the command here, where the
  // file command would only warn.
  if (ec) return fail(fmt::format("创建 skill 目录失败: {}", ec.message()));
  if (auto written = write_local(dir / "SKILL.md", content); !written)
    return fail(fmt::format("写入 skill 失败: {}", written.error()));
  log::info(kGateway, "write_openclaw_agent_skill: {}/{} done", agent_id, skill_name);
  return std::string("ok");
}

}  // namespace pelmar::agents
