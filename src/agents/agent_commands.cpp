// The agent commands but registration (agent_registration.cpp), and their binding into the
// registry. Each source or fall-back logs its attempt at INFO and its failure at WARN; only the
// final text reaches the page.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "agents/agent_owners.hpp"
#include "agents/agents.hpp"
#include "agents/command_support.hpp"
#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/guest_agents.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/gateway_port_owner.hpp"
#include "gateway/openclaw_home.hpp"
#include "lib/command_registry.hpp"
#include "lib/services.hpp"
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

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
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
  request.check_peer = [](const http::ConnectionEnds& ends) { return gateway::foreign_peer(ends); };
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
    log::warn(kGateway, "list_agents: CLI stdout not valid JSON: {}", utf8_prefix_within_bytes(out, 200));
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

namespace {

std::optional<ordered_json> agents_from_any_source(gateway::GatewayClient& client, const AgentEnvironment& env) {
  // A connected gateway answers "agents.list"; its HTTP model list is only asked when it did not.
  const bool connected = gateway::is_authenticated(client);
  if (connected)
    if (auto agents = agents_over_rpc(client, env)) return agents;
  if (auto agents = agents_over_http(client, env)) return agents;
  if (!connected)
    if (auto agents = agents_over_rpc(client, env)) return agents;
  return agents_over_cli(env);
}

// Marks the agents another account's bot is bound to on this machine.
void mark_bound_elsewhere(ordered_json& agents, const std::string& account) {
  auto owners = read_agent_owners();
  if (!owners) {
    // The commands that change an agent read the record again and refuse.
    log::warn(kGateway, "list_agents: {}", owners.error());
    return;
  }
  if (!agents.is_array()) return;
  for (auto& agent : agents) {
    if (!agent.is_object()) continue;
    auto id = agent.find("id");
    if (id == agent.end() || !id->is_string()) continue;
    if (held_by_another(*owners, id->get<std::string>(), account)) agent["boundElsewhere"] = true;
  }
}

// The bots' guest agents are the program's, for strangers' turns: not agents to bind or manage.
void drop_guest_agents(ordered_json& agents) {
  if (!agents.is_array()) return;
  const auto guests = gateway::guest_agent_ids();
  if (guests.empty()) return;
  ordered_json kept = ordered_json::array();
  for (auto& agent : agents) {
    const auto* id = agent.is_object() && agent.contains("id") && agent["id"].is_string() ? &agent["id"].get_ref<const std::string&>() : nullptr;
    if (id && std::find(guests.begin(), guests.end(), lowercase_ascii(*id)) != guests.end()) continue;
    kept.push_back(std::move(agent));
  }
  agents = std::move(kept);
}

}  // namespace

Result<ordered_json> list_agents(gateway::GatewayClient& client, const AgentEnvironment& env,
                                 const std::optional<std::string>& account) {
  auto agents = agents_from_any_source(client, env);
  if (!agents) return fail(std::string(kListFailedText));
  drop_guest_agents(*agents);
  if (account) mark_bound_elsewhere(*agents, *account);
  return std::move(*agents);
}

// ---------------------------------------------------------------- delete

namespace {

Result<std::string> delete_agent(const std::string& agent_id, const AgentEnvironment& env) {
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
  if (!exists_here(workspace)) return fail(missing);
  std::error_code ec;
  fs::remove_all(workspace, ec);
  if (ec) return fail(fmt::format("删除 agent 目录失败: {}", ec.message()));
  log::info(kGateway, "delete_openclaw_agent: manual workspace deleted for {}", agent_id);
  return std::string("deleted");
}

}  // namespace

Result<std::string> delete_openclaw_agent(const std::string& agent_id, const AgentEnvironment& env,
                                          const std::string& account) {
  auto id = agent_of_account(agent_id, account);
  if (!id) return fail(std::move(id).error());
  auto deleted = delete_agent(*id, env);
  if (!deleted) return deleted;
  if (auto released = release_agent(*id, account); !released)
    log::warn(kGateway, "delete_openclaw_agent: {}", released.error());
  // Its guest agent goes with it.
  gateway::ensure_guest_agents();
  return deleted;
}

// ---------------------------------------------------------------- agent files

namespace {

// One of the two file commands: its name in logs, its verb in error texts, why it needed the
// gateway, and the gateway's method that serves it when the local file cannot.
struct FileCommand {
  std::string_view name;
  std::string_view verb;
  std::string_view offline;
  std::string_view method;
};

constexpr FileCommand kReadFile{"read_openclaw_agent_file", "读取", "本地文件不存在且 Gateway 未连接",
                                "agents.files.get"};
constexpr FileCommand kWriteFile{"write_openclaw_agent_file", "写入", "本地写入失败且 Gateway 未连接",
                                 "agents.files.set"};

std::string file_error(const FileCommand& command, std::string_view file, std::string_view reason) {
  return fmt::format("无法{} agent 文件 {}：{}", command.verb, file, reason);
}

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
  params["agentId"] = agent_id;
  params["name"] = file;
  auto payload = gateway::gateway_rpc_wait(client, std::string(command.method), std::move(params), env.rpc_wait_secs);
  if (payload) return payload;
  if (payload.error() == "Gateway not connected") return fail(file_error(command, file, command.offline));
  return fail(file_error(command, file, rpc_failure(payload.error())));
}

}  // namespace

Result<std::string> read_openclaw_agent_file(gateway::GatewayClient& client, const std::string& agent_id,
                                             const std::string& file_type, const AgentEnvironment& env) {
  const auto file = known_file(file_type);
  if (!file) return fail(file.error());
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
  auto payload = file_over_gateway(client, kReadFile, agent_id, file_type, *file, json::object(), env);
  if (!payload) return fail(payload.error());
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
  auto owned = agent_of_account(raw_id, account);
  if (!owned) return fail(std::move(owned).error());
  const std::string& agent_id = *owned;
  {
    const auto dir = agent_workspace(agent_id);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) log::warn(kGateway, "Failed to create agent dir {}: {}", shown(dir), ec.message());
    const auto path = dir / std::string(*file);
    auto written = write_local(path, content);
    if (written) {
      log::info(kGateway, "write agent file to local: {}", shown(path));
      gateway::ensure_guest_agents();
      return std::string("ok");
    }
    log::warn(kGateway, "Failed to write local agent file: {}", written.error());
  }
  auto payload = file_over_gateway(client, kWriteFile, agent_id, file_type, *file, json{{"content", content}}, env);
  if (!payload) return fail(payload.error());
  if (const auto* ok = gateway::find_member(*payload, {"ok"}); ok && ok->is_boolean() && ok->get<bool>()) {
    gateway::ensure_guest_agents();
    return std::string("ok");
  }
  return fail(file_error(kWriteFile, *file, "Gateway 拒绝了写入"));
}

// ---------------------------------------------------------------- skills

Result<std::string> write_openclaw_agent_skill(const std::string& raw_id, const std::string& skill_name,
                                               const std::string& content, const std::string& account) {
  if (!is_plain_name(skill_name)) return fail(fmt::format("无效的 skill 名称: {}", skill_name));
  auto owned = agent_of_account(raw_id, account);
  if (!owned) return fail(std::move(owned).error());
  const std::string& agent_id = *owned;
  const auto dir = agent_workspace(agent_id) / "skills" / fs::path(skill_name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("创建 skill 目录失败: {}", ec.message()));
  if (auto written = write_local(dir / "SKILL.md", content); !written)
    return fail(fmt::format("写入 skill 失败: {}", written.error()));
  log::info(kGateway, "write_openclaw_agent_skill: {}/{} done", agent_id, skill_name);
  return std::string("ok");
}

// ---------------------------------------------------------------- sessions

Result<ordered_json> clear_agent_sessions(gateway::GatewayClient& client, const std::string& agent_id,
                                          const AgentEnvironment& env, const std::string& account) {
  auto owned = agent_of_account(agent_id, account);
  if (!owned) return fail(std::move(owned).error());
  const std::string id = std::move(*owned);
  if (!gateway::is_authenticated(client)) return fail(fmt::format("Gateway 未连接，无法重置 agent {} 的会话", id));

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
  agents.list_agents = [client, shared_env](OptionalText account) -> CommandResult {
    auto result = list_agents(*client, *shared_env, account);
    if (!result) return fail(std::move(result).error());
    return std::move(*result);
  };
  agents.delete_openclaw_agent = [shared_env, as_text](std::string agent_id, OptionalText account) -> CommandResult {
    return as_text(delete_openclaw_agent(agent_id, *shared_env, account.value_or("")));
  };
  agents.register_openclaw_agent = [client, shared_env, as_text](std::string agent_id, std::string agent_name,
                                                                 std::string identity,
                                                                 OptionalText account) -> CommandResult {
    return as_text(register_openclaw_agent(*client, agent_id, agent_name, identity, *shared_env, account.value_or("")));
  };
  agents.read_openclaw_agent_file = [client, shared_env, as_text](std::string agent_id,
                                                                  std::string file_type) -> CommandResult {
    return as_text(read_openclaw_agent_file(*client, agent_id, file_type, *shared_env));
  };
  agents.write_openclaw_agent_file = [client, shared_env, as_text](std::string agent_id, std::string file_type,
                                                                   std::string content,
                                                                   OptionalText account) -> CommandResult {
    return as_text(write_openclaw_agent_file(*client, agent_id, file_type, content, *shared_env, account.value_or("")));
  };
  agents.clear_agent_sessions = [client, shared_env](std::string agent_id, OptionalText account) -> CommandResult {
    auto result = clear_agent_sessions(*client, agent_id, *shared_env, account.value_or(""));
    if (!result) return fail(std::move(result).error());
    return std::move(*result);
  };
  agents.claim_openclaw_agent = [](std::string agent_id, std::string account, std::string bot_id) -> CommandResult {
    if (auto claimed = claim_agent(agent_id, account, bot_id); !claimed) return fail(std::move(claimed).error());
    return CommandValue("ok");
  };
  agents.sync_openclaw_agent_owners = [](std::string account, nlohmann::json bindings) -> CommandResult {
    auto bad = [](std::string_view reason) {
      return fail(invalid_args_text("bindings", "sync_openclaw_agent_owners", reason));
    };
    if (!bindings.is_array()) return bad("expected a list of {agentId, botId}");
    std::vector<AgentBinding> list;
    for (const auto& entry : bindings) {
      if (!entry.is_object() || !entry.contains("agentId") || !entry["agentId"].is_string() || !entry.contains("botId") ||
          !entry["botId"].is_string())
        return bad("expected a list of {agentId, botId}");
      list.push_back({entry["agentId"].get<std::string>(), entry["botId"].get<std::string>()});
    }
    auto elsewhere = sync_agent_owners(account, list);
    if (!elsewhere) return fail(std::move(elsewhere).error());
    return CommandValue{{"boundElsewhere", *elsewhere}};
  };
  agents.write_openclaw_agent_skill = [as_text](std::string agent_id, std::string skill_name, std::string content,
                                                OptionalText account) -> CommandResult {
    return as_text(write_openclaw_agent_skill(agent_id, skill_name, content, account.value_or("")));
  };
  agents.get_openclaw_agent_owner = [](std::string agent_id) -> CommandResult {
    auto owner = agent_owner(agent_id);
    if (!owner) return fail(std::move(owner).error());
    if (!*owner) return CommandValue(nullptr);
    return CommandValue{{"account", (*owner)->account}, {"botId", (*owner)->bot}};
  };
}

}  // namespace pelmar::agents
