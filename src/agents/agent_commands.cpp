// The seven agent commands. Each source or fall-back logs its attempt at INFO and its failure at
// WARN; only the final text reaches the page.
#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "agents/agents.hpp"
#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "lib/services.hpp"
#include "platform/child_process.hpp"
#include "shell/http_client.hpp"

namespace pelmar::agents {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using log::kGateway;

const std::string_view kListFailedText =
    "无法获取 agent 列表：CLI、Gateway HTTP API 与 RPC 均不可用。请确认本机已安装 openclaw 命令行工具，或 Gateway "
    "已开启 OpenAI 兼容模式。";

namespace {

std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

Result<platform::ChildResult> run_cli(const fs::path& cli, std::vector<std::string> args, const AgentEnvironment& env) {
  platform::ChildOptions options;
  options.argv.push_back(cli.native());
  for (auto& arg : args) options.argv.push_back(std::move(arg));
  options.env = gateway::openclaw_child_env(cli);
  options.timeout = env.cli_timeout;
  return platform::run_child(options);
}

// How a finished run that did not succeed is described.
std::string failure_detail(const platform::ChildResult& run) {
  auto text = utf8_lossy(run.stderr_bytes);
  if (run.timed_out) return text.empty() ? "timed out" : fmt::format("timed out: {}", text);
  return text;
}

std::string exit_status_text(const platform::ChildResult& run) {
  if (run.timed_out) return "timed out";
  if (run.term_signal != 0) return fmt::format("signal: {}", run.term_signal);
  return fmt::format("exit status: {}", run.exit_code);
}

bool gateway_connected(gateway::GatewayClient& client) {
  return client.frame_sender.read([](const auto& slot) { return slot.has_value(); });
}

// Reads a whole regular file; nothing when it is missing, an error text when it can't be read.
Result<std::optional<std::string>> read_local(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::optional<std::string>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::error_code(errno, std::generic_category()).message());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  auto text = std::move(buffer).str();
  if (fs::is_directory(status)) return fail("Is a directory");
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

Status write_local(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.flush();
  if (!out) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  return {};
}

// The gateway's text for a failed wait, as the page sees it.
std::string rpc_failure(std::string_view error) {
  if (error.starts_with("Send failed")) return "channel closed";
  return std::string(error);
}

}  // namespace

AgentEnvironment default_agent_environment() {
  AgentEnvironment env;
  env.find_cli = [] { return gateway::find_openclaw_cli(); };
  return env;
}

// ---------------------------------------------------------------- list_agents

namespace {

std::optional<ordered_json> agents_over_http(gateway::GatewayClient& client, const AgentEnvironment& env) {
  auto [url, token] = client.config.read([](const gateway::GatewayConfig& c) { return std::pair(c.url, c.token); });
  replace_all(url, "ws://", "http://");
  replace_all(url, "wss://", "https://");
  const auto address = url + "/v1/models";
  log::info(kGateway, "list_agents: trying HTTP API {}", address);

  http::Request request;
  request.url = address;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  request.connect_timeout = env.http_timeout;
  request.total_timeout = env.http_timeout;
  auto response = http::perform(request);
  if (!response) {
    log::warn(kGateway, "list_agents: HTTP API failed: {}", response.error().describe());
    return std::nullopt;
  }
  if (response->status < 200 || response->status > 299) {
    log::warn(kGateway, "list_agents: HTTP API returned status {}",
              fmt::format("{} {}", response->status, http::reason_phrase(response->status)));
    return std::nullopt;
  }
  auto parsed = parse_json_text(response->body);
  if (!parsed) return std::nullopt;
  const json& body = *parsed;
  json models = json::array();
  if (body.is_object())
    if (auto data = body.find("data"); data != body.end() && data->is_array()) models = *data;
  auto agents = agents_from_models(models);
  log::info(kGateway, "list_agents: HTTP API returned {} agents", agents.size());
  return agents;
}

std::optional<ordered_json> agents_over_rpc(gateway::GatewayClient& client, const AgentEnvironment& env) {
  log::info(kGateway, "list_agents: trying RPC agents.list");
  auto payload = gateway::gateway_rpc_wait(client, "agents.list", json::object(), env.list_wait_secs);
  if (!payload) {
    log::warn(kGateway, "list_agents: RPC failed: {}", payload.error());
    return std::nullopt;
  }
  const json* agents = nullptr;
  if (payload->is_object())
    if (auto it = payload->find("agents"); it != payload->end() && it->is_array()) agents = &*it;
  if (!agents && payload->is_array()) agents = &*payload;
  if (!agents) {
    log::warn(kGateway, "list_agents: RPC response unexpected format: {}", payload->dump());
    return std::nullopt;
  }
  log::info(kGateway, "list_agents: RPC returned {} agents", agents->size());
  // Elements pass unchanged; re-parsing keeps their members in the order the gateway sent.
  return ordered_json::parse(agents->dump());
}

std::optional<ordered_json> agents_over_cli(const AgentEnvironment& env) {
  auto cli = env.find_cli();
  if (!cli) return std::nullopt;
  auto run = run_cli(*cli, {"agents", "list", "--json"}, env);
  if (!run) {
    log::warn(kGateway, "openclaw CLI not found or failed: {}", run.error());
    return std::nullopt;
  }
  if (!run->success()) {
    log::warn(kGateway, "openclaw agents list failed: {}", failure_detail(*run));
    return std::nullopt;
  }
  const auto out = utf8_lossy(run->stdout_bytes);
  auto parsed = parse_cli_json(out);
  if (!parsed) {
    log::warn(kGateway, "list_agents: CLI stdout not valid JSON: {}", utf8_prefix(out, 200));
    return std::nullopt;
  }
  const auto count = parsed->value.is_array() ? parsed->value.size() : 0;
  if (parsed->mixed)
    log::info(kGateway, "list_agents: extracted JSON from mixed output, {} agents", count);
  else
    log::info(kGateway, "list_agents: CLI returned {} agents", count);
  return std::move(parsed->value);
}

}  // namespace

Result<ordered_json> list_agents(gateway::GatewayClient& client, const AgentEnvironment& env) {
  if (auto agents = agents_over_http(client, env)) return std::move(*agents);
  if (auto agents = agents_over_rpc(client, env)) return std::move(*agents);
  if (auto agents = agents_over_cli(env)) return std::move(*agents);
  return fail(std::string(kListFailedText));
}

// ---------------------------------------------------------------- delete

Result<std::string> delete_openclaw_agent(const std::string& agent_id, const AgentEnvironment& env) {
  // Only a plain name that cannot be read as an option reaches the command line.
  const bool cli_safe = is_plain_name(agent_id) && agent_id.front() != '-';
  if (cli_safe) {
    if (auto cli = env.find_cli()) {
      auto run = run_cli(*cli, {"agents", "delete", agent_id, "--force"}, env);
      if (!run) {
        log::warn(kGateway, "openclaw CLI failed: {}", run.error());
      } else if (run->success()) {
        log::info(kGateway, "delete_openclaw_agent: CLI deleted agent {}", agent_id);
        return std::string("deleted");
      } else {
        log::warn(kGateway, "openclaw agents delete stderr: {}", failure_detail(*run));
      }
    }
  }
  const auto missing = fmt::format("agent {} 不存在", agent_id);
  if (!is_plain_name(agent_id)) return fail(missing);
  const auto workspace = agent_workspace(agent_id);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(workspace, ec)) || ec) return fail(missing);
  fs::remove_all(workspace, ec);
  if (ec) return fail(fmt::format("删除 agent 目录失败: {}", ec.message()));
  log::info(kGateway, "delete_openclaw_agent: manual workspace deleted for {}", agent_id);
  return std::string("deleted");
}

// ---------------------------------------------------------------- agent files

Result<std::string> read_openclaw_agent_file(gateway::GatewayClient& client, const std::string& agent_id,
                                             const std::string& file_type, const AgentEnvironment& env) {
  const auto file = agent_file_name(file_type);
  if (!file) return fail(fmt::format("Unknown file type: {}", file_type));
  if (is_plain_name(agent_id)) {
    const auto path = agent_workspace(agent_id) / std::string(*file);
    auto local = read_local(path);
    if (!local) {
      log::warn(kGateway, "Failed to read local agent file: {}", local.error());
    } else if (*local) {
      log::info(kGateway, "read agent file from local: {}", shown(path));
      return std::move(**local);
    }
  }
  if (!gateway_connected(client))
    return fail(fmt::format("无法读取 agent 文件 {}：本地文件不存在且 Gateway 未连接", *file));
  log::info(kGateway, "read_openclaw_agent_file: sent Gateway RPC for {}/{}", agent_id, file_type);
  // The gateway names its workspace files by file name.
  auto payload = gateway::gateway_rpc_wait(client, "agents.files.get",
                                           json{{"agentId", agent_id}, {"name", *file}}, env.rpc_wait_secs);
  if (!payload) {
    if (payload.error() == "Gateway not connected")
      return fail(fmt::format("无法读取 agent 文件 {}：本地文件不存在且 Gateway 未连接", *file));
    return fail(fmt::format("无法读取 agent 文件 {}：{}", *file, rpc_failure(payload.error())));
  }
  if (const auto* entry = gateway::find_member(*payload, {"file"}); entry && entry->is_object()) {
    if (auto content = entry->find("content"); content != entry->end() && content->is_string())
      return content->get<std::string>();
    if (auto gone = entry->find("missing"); gone != entry->end() && gone->is_boolean() && gone->get<bool>())
      return std::string();
  }
  return fail(fmt::format("无法读取 agent 文件 {}：Gateway 未返回文件内容", *file));
}

Result<std::string> write_openclaw_agent_file(gateway::GatewayClient& client, const std::string& agent_id,
                                              const std::string& file_type, const std::string& content,
                                              const AgentEnvironment& env) {
  const auto file = agent_file_name(file_type);
  if (!file) return fail(fmt::format("Unknown file type: {}", file_type));
  if (is_plain_name(agent_id)) {
    const auto dir = agent_workspace(agent_id);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) log::warn(kGateway, "Failed to create agent dir {}: {}", shown(dir), ec.message());
    const auto path = dir / std::string(*file);
    auto written = write_local(path, content);
    if (written) {
      log::info(kGateway, "write agent file to local: {}", shown(path));
      return std::string("ok");
    }
    log::warn(kGateway, "Failed to write local agent file: {}", written.error());
  }
  const auto not_connected = fmt::format("无法写入 agent 文件 {}：本地写入失败且 Gateway 未连接", *file);
  if (!gateway_connected(client)) return fail(not_connected);
  log::info(kGateway, "write_openclaw_agent_file: sent Gateway RPC for {}/{}", agent_id, file_type);
  auto payload = gateway::gateway_rpc_wait(
      client, "agents.files.set", json{{"agentId", agent_id}, {"content", content}, {"name", *file}}, env.rpc_wait_secs);
  if (!payload) {
    if (payload.error() == "Gateway not connected") return fail(not_connected);
    return fail(fmt::format("无法写入 agent 文件 {}：{}", *file, rpc_failure(payload.error())));
  }
  if (const auto* ok = gateway::find_member(*payload, {"ok"}); ok && ok->is_boolean() && ok->get<bool>())
    return std::string("ok");
  return fail(fmt::format("无法写入 agent 文件 {}：Gateway 拒绝了写入", *file));
}

// ---------------------------------------------------------------- skills

Result<std::string> write_openclaw_agent_skill(const std::string& agent_id, const std::string& skill_name,
                                               const std::string& content) {
  if (!is_plain_name(agent_id)) return fail(fmt::format("无效的 agent ID: {}", agent_id));
  if (!is_plain_name(skill_name)) return fail(fmt::format("无效的 skill 名称: {}", skill_name));
  const auto dir = agent_workspace(agent_id) / "skills" / fs::path(skill_name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("创建 skill 目录失败: {}", ec.message()));
  if (auto written = write_local(dir / "SKILL.md", content); !written)
    return fail(fmt::format("写入 skill 失败: {}", written.error()));
  log::info(kGateway, "write_openclaw_agent_skill: {}/{} done", agent_id, skill_name);
  return std::string("ok");
}

// ---------------------------------------------------------------- registration

namespace {

// The openclaw.json step; true when the file holds the agent afterwards (written or known).
bool record_in_config(const std::string& id, const std::string& key, const std::string& agent_name,
                      const std::string& workspace_text, const std::string& agent_dir_text) {
  auto lock = gateway::lock_openclaw_config();
  const auto path = gateway::openclaw_config_path();
  auto read = gateway::read_openclaw_config();
  json document = read.state == gateway::OpenclawConfigRead::State::Ok ? std::move(read.document) : json::object();
  if (!document.is_object()) return false;
  auto agents = document.find("agents");
  if (agents == document.end() || !agents->is_object()) {
    log::warn(kGateway, "register_openclaw_agent: openclaw.json 顶层结构异常，拒写 agent {} ({} 已被 server/clobbered 备份保护)",
              id, shown(path));
    return false;
  }
  if (agents_config_has_agent(*agents, key) || agents_config_has_agent(*agents, id)) {
    log::info(kGateway, "openclaw.json already has agent {} (normalized={})", id, key);
    return true;
  }
  auto& entries = gateway::ensure_object_member(*agents, "entries");
  entries[key] = json{{"agentDir", agent_dir_text}, {"name", agent_name}, {"workspace", workspace_text}};
  for (const auto& [name, value] : entries.items()) {
    if (!value.is_object()) {
      log::warn(kGateway, "register_openclaw_agent: entry 不是 object，跳过写盘");
      return false;
    }
  }
  auto saved = gateway::save_openclaw_config(document);
  log::info(kGateway, "openclaw.json updated with agent {} (key={})", id, key);
  return saved.has_value();
}

std::string lowercase_ascii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// An agent of this machine already answers to the id: openclaw.json lists it, or its workspace
// holds the files a registration writes.
bool is_local_agent(const std::string& id, const std::string& key, const fs::path& workspace) {
  for (const char* file : {"IDENTITY.md", "SOUL.md", "AGENTS.md"})
    if (exists_here(workspace / file)) return true;
  auto read = gateway::read_openclaw_config();
  if (read.state != gateway::OpenclawConfigRead::State::Ok || !read.document.is_object()) return false;
  auto agents = read.document.find("agents");
  return agents != read.document.end() && (agents_config_has_agent(*agents, key) || agents_config_has_agent(*agents, id));
}

// The gateway's own create request; its answer tells whether the agent now exists.
Status create_over_gateway(gateway::GatewayClient& client, const std::string& id, const std::string& workspace_text,
                           const AgentEnvironment& env) {
  log::info(kGateway, "register: RPC agents.create {} --workspace {}", id, workspace_text);
  auto created = gateway::gateway_rpc_wait(client, "agents.create", json{{"name", id}, {"workspace", workspace_text}},
                                           env.rpc_wait_secs);
  if (!created) {
    log::warn(kGateway, "register_openclaw_agent: agents.create failed: {}", created.error());
    if (created.error().starts_with("RPC timeout"))
      return fail(fmt::format("Gateway 在 {} 秒内未答复 agent 创建请求", env.rpc_wait_secs));
    return fail(fmt::format("Gateway 未能创建 agent：{}", rpc_failure(created.error())));
  }
  const json* ok = gateway::find_member(*created, {"ok"});
  if (!ok || !ok->is_boolean() || !ok->get<bool>()) {
    log::warn(kGateway, "register_openclaw_agent: Gateway refused agent {}: {}", id, created->dump());
    return fail(std::string("Gateway 拒绝创建该 agent"));
  }
  log::info(kGateway, "RPC OK: {}", created->dump());
  return {};
}

// The gateway applies its own write after a short settling time: the agent counts as ready once
// "agents.list" names it. Gives up quietly at the time limit; the agent is created either way.
void wait_until_listed(gateway::GatewayClient& client, const std::string& id, const AgentEnvironment& env) {
  const auto wanted = lowercase_ascii(id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(env.rpc_wait_secs);
  do {
    auto listed = gateway::gateway_rpc_wait(client, "agents.list", json::object(), env.rpc_wait_secs);
    if (!listed) break;
    const json* agents = gateway::find_member(*listed, {"agents"});
    if (agents && agents->is_array())
      for (const auto& agent : *agents)
        if (const json* agent_id = agent.is_object() ? gateway::find_member(agent, {"id"}) : nullptr;
            agent_id && agent_id->is_string() && lowercase_ascii(agent_id->get<std::string>()) == wanted)
          return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  log::warn(kGateway, "register_openclaw_agent: {} not listed by the Gateway yet", id);
}

// The command-line road, for when no gateway is connected; the running gateway, if any, picks
// the change up from its file watcher.
Status create_over_cli(const std::string& id, const std::string& workspace_text, const std::string& agent_dir_text,
                       const AgentEnvironment& env) {
  auto cli = env.find_cli();
  if (!cli) return fail(std::string("Gateway 未连接，且未找到 openclaw 命令行工具"));
  log::info(kGateway, "register: CLI {} agents add {} --workspace {} --agent-dir {}", shown(*cli), id, workspace_text,
            agent_dir_text);
  auto run = run_cli(*cli,
                     {"agents", "add", id, "--workspace", workspace_text, "--agent-dir", agent_dir_text,
                      "--non-interactive", "--json"},
                     env);
  if (!run) {
    log::warn(kGateway, "CLI error: {}", run.error());
    return fail(fmt::format("无法运行 openclaw 命令行工具：{}", run.error()));
  }
  if (run->timed_out) {
    log::warn(kGateway, "CLI fail (exit={}): {}", exit_status_text(*run), utf8_lossy(run->stderr_bytes));
    const auto secs = env.cli_timeout ? std::chrono::duration_cast<std::chrono::seconds>(*env.cli_timeout).count() : 0;
    return fail(fmt::format("openclaw agents add 在 {} 秒内没有完成", secs));
  }
  if (!run->success()) {
    const auto detail = utf8_lossy(run->stderr_bytes);
    log::warn(kGateway, "CLI fail (exit={}): {}", exit_status_text(*run), detail);
    const auto shown_detail = std::string(trim_unicode_space(utf8_prefix(detail, 300)));
    return fail(fmt::format("openclaw agents add 失败（{}）{}", exit_status_text(*run),
                            shown_detail.empty() ? "" : "：" + shown_detail));
  }
  log::info(kGateway, "CLI OK: {}", utf8_lossy(run->stdout_bytes));
  return {};
}

}  // namespace

std::string agent_exists_text(std::string_view agent_id) {
  return fmt::format("本机已有 agent {}，请换一个 Agent ID", agent_id);
}

Result<std::string> register_openclaw_agent(gateway::GatewayClient& client, const std::string& agent_id,
                                            const std::string& agent_name, const std::string& identity_content,
                                            const AgentEnvironment& env) {
  auto valid = validate_agent_id(agent_id);
  if (!valid) return fail(std::move(valid).error());
  const std::string id = std::move(*valid);

  const bool connected = gateway_connected(client);

  const auto home = gateway::openclaw_home();
  const auto main_agent = home / "agents" / "main" / "agent";
  const auto agent_root = home / "agents" / id;
  const auto agent_dir = agent_root / "agent";
  const auto sessions_dir = agent_root / "sessions";
  const auto workspace = home / "workspace" / id;
  const auto workspace_text = shown(workspace);
  const auto agent_dir_text = shown(agent_dir);
  const auto key = lowercase_ascii(id);

  // Another bot's agent is never taken over: its files and entry stay as they are.
  if (is_local_agent(id, key, workspace)) {
    log::warn(kGateway, "register_openclaw_agent: {} is already a local agent; nothing changed", id);
    return fail(agent_exists_text(id));
  }
  const bool had_workspace = exists_here(workspace);
  const bool had_agent_root = exists_here(agent_root);
  // What this call made is taken away again when the registration fails, so a retry starts clean.
  auto undo = [&] {
    std::error_code ec;
    if (!had_workspace) fs::remove_all(workspace, ec);
    if (!had_agent_root) fs::remove_all(agent_root, ec);
  };

  std::error_code ec;
  if (!exists_here(main_agent)) {
    log::info(kGateway, "main agent legacy template not found ({}), relying on agents-add authInheritance",
              shown(main_agent));
  } else {
    fs::create_directories(agent_dir, ec);
    fs::create_directories(sessions_dir, ec);
    for (const char* name : {"auth-profiles.json", "auth-state.json", "models.json"}) {
      const auto source = main_agent / name;
      const auto target = agent_dir / name;
      std::error_code probe;
      if (!fs::exists(source, probe) || exists_here(target)) continue;
      std::error_code copy_ec;
      fs::copy_file(source, target, fs::copy_options::none, copy_ec);
      if (copy_ec)
        log::warn(kGateway, "copy {} failed: {}", name, copy_ec.message());
      else
        log::info(kGateway, "copied {} to {}/agent/", name, id);
    }
  }

  if (auto written = write_agent_workspace_files(workspace, agent_name, identity_content); !written) {
    log::warn(kGateway, "register_openclaw_agent: workspace not written: {}", written.error());
    undo();
    return fail(fmt::format("无法写入 agent {} 的工作目录：{}", id, written.error()));
  }

  auto registered = connected ? create_over_gateway(client, id, workspace_text, env)
                              : create_over_cli(id, workspace_text, agent_dir_text, env);
  if (!registered) {
    log::warn(kGateway, "register_openclaw_agent: {} not registered", id);
    undo();
    return fail(fmt::format("注册 agent {} 失败：{}", id, registered.error()));
  }

  if (connected) wait_until_listed(client, id, env);

  // The gateway merges its own identity lines into IDENTITY.md; the bot's text is the one kept.
  if (auto identity = write_local(workspace / "IDENTITY.md", identity_content); !identity)
    log::warn(kGateway, "register_openclaw_agent: IDENTITY.md not restored: {}", identity.error());

  // Both roads record the agent themselves; this only fills in a file they left without it.
  record_in_config(id, key, agent_name, workspace_text, agent_dir_text);

  log::info(kGateway, "register_openclaw_agent: {} done", id);
  return id;
}

// ---------------------------------------------------------------- sessions

Result<ordered_json> clear_agent_sessions(gateway::GatewayClient& client, const std::string& agent_id,
                                          const AgentEnvironment& env) {
  auto valid = validate_agent_id(agent_id);
  if (!valid) return fail(std::move(valid).error());
  const std::string id = std::move(*valid);
  if (!gateway_connected(client)) return fail(fmt::format("Gateway 未连接，无法重置 agent {} 的会话", id));

  // Resetting keeps the rows, so the pages stay where they are.
  constexpr int kPage = 200;
  std::vector<std::string> keys;
  for (int offset = 0;; offset += kPage) {
    auto listed = gateway::gateway_rpc_wait(
        client, "sessions.list", json{{"agentId", id}, {"limit", kPage}, {"offset", offset}}, env.rpc_wait_secs);
    if (!listed) return fail(fmt::format("无法列出 agent {} 的会话：{}", id, rpc_failure(listed.error())));
    const json* rows = gateway::find_member(*listed, {"sessions"});
    if (!rows || !rows->is_array()) return fail(fmt::format("无法列出 agent {} 的会话：Gateway 未返回会话列表", id));
    for (const auto& row : *rows)
      if (const json* key = row.is_object() ? gateway::find_member(row, {"key"}) : nullptr; key && key->is_string())
        keys.push_back(key->get<std::string>());
    if (rows->size() < static_cast<std::size_t>(kPage)) break;
  }

  std::size_t reset = 0;
  std::vector<std::string> failed;
  for (const auto& key : keys) {
    auto answer = gateway::gateway_rpc_wait(client, "sessions.reset",
                                            json{{"agentId", id}, {"key", key}, {"reason", "reset"}}, env.rpc_wait_secs);
    const json* ok = answer ? gateway::find_member(*answer, {"ok"}) : nullptr;
    if (ok && ok->is_boolean() && ok->get<bool>()) {
      ++reset;
    } else {
      log::warn(kGateway, "clear_agent_sessions: {} not reset: {}", key, answer ? answer->dump() : answer.error());
      failed.push_back(key);
    }
  }
  log::info(kGateway, "clear_agent_sessions: {} sessions of {} reset", reset, id);
  if (!failed.empty())
    return fail(fmt::format("agent {} 有 {} 个会话未能重置（{}）", id, failed.size(), failed.front()));
  ordered_json answer = ordered_json::object();
  answer["reset"] = reset;
  return answer;
}

// ---------------------------------------------------------------- registry

void bind_agent_commands(Services& services, std::shared_ptr<gateway::GatewayClient> client, AgentEnvironment env) {
  auto shared_env = std::make_shared<const AgentEnvironment>(std::move(env));
  auto& agents = services.agents;
  auto as_text = [](Result<std::string> result) -> CommandResult {
    if (!result) return fail(std::move(result).error());
    return CommandValue(std::move(*result));
  };
  agents.list_agents = [client, shared_env]() -> CommandResult {
    auto result = list_agents(*client, *shared_env);
    if (!result) return fail(std::move(result).error());
    return std::move(*result);
  };
  agents.delete_openclaw_agent = [shared_env, as_text](std::string agent_id) -> CommandResult {
    return as_text(delete_openclaw_agent(agent_id, *shared_env));
  };
  agents.register_openclaw_agent = [client, shared_env, as_text](std::string agent_id, std::string agent_name,
                                                                 std::string identity) -> CommandResult {
    return as_text(register_openclaw_agent(*client, agent_id, agent_name, identity, *shared_env));
  };
  agents.read_openclaw_agent_file = [client, shared_env, as_text](std::string agent_id,
                                                                  std::string file_type) -> CommandResult {
    return as_text(read_openclaw_agent_file(*client, agent_id, file_type, *shared_env));
  };
  agents.write_openclaw_agent_file = [client, shared_env, as_text](std::string agent_id, std::string file_type,
                                                                   std::string content) -> CommandResult {
    return as_text(write_openclaw_agent_file(*client, agent_id, file_type, content, *shared_env));
  };
  agents.clear_agent_sessions = [client, shared_env](std::string agent_id) -> CommandResult {
    auto result = clear_agent_sessions(*client, agent_id, *shared_env);
    if (!result) return fail(std::move(result).error());
    return std::move(*result);
  };
  agents.write_openclaw_agent_skill = [as_text](std::string agent_id, std::string skill_name,
                                                std::string content) -> CommandResult {
    return as_text(write_openclaw_agent_skill(agent_id, skill_name, content));
  };
}

}  // namespace pelmar::agents
