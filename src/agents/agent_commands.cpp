// The six agent commands. Each source or fall-back logs its attempt at INFO and its failure at
// WARN; only the final text reaches the page.
#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <system_error>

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
  env.list_processes = [] { return platform::list_processes(); };
  env.send_signal = [](pid_t pid, int signal) { return platform::kill_process(pid, signal); };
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

// A positive decimal pid, digits only.
std::optional<pid_t> parse_pid(std::string_view text) {
  text = trim_unicode_space(text);
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(value);
}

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

void queue_request(const std::optional<gateway::FrameSender>& sender, const std::string& id, const std::string& method,
                   const json& params) {
  if (sender) (void)sender->send(gateway::rpc_request_frame(id, method, params));
}

std::string lowercase_ascii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::vector<pid_t> signal_gateway_reload(const AgentEnvironment& env) {
  std::vector<pid_t> signalled;
  const auto runtime = gateway::local_runtime_dir();
  const auto node = gateway::local_node_path();
  if (!runtime || !node) return signalled;
  const auto script = gateway::gateway_entry_script(*runtime);
  const auto processes = env.list_processes();
  auto gateway_pid = [&](pid_t pid) {
    if (!platform::kill_refusal(pid).empty()) return false;
    for (const auto& p : processes)
      if (p.pid == pid) return is_runtime_gateway(p, *node, script);
    return false;
  };

  for (const auto& file : env.pid_files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto pid = parse_pid(text);
    if (!pid || !gateway_pid(*pid)) continue;
    if (env.send_signal(*pid, SIGUSR1)) {
      log::info(kGateway, "SIGUSR1 -> PID {} (from {})", *pid, shown(file));
      signalled.push_back(*pid);
      return signalled;
    }
  }
  for (const auto& p : processes) {
    if (!platform::kill_refusal(p.pid).empty() || !is_runtime_gateway(p, *node, script)) continue;
    if (env.send_signal(p.pid, SIGUSR1)) {
      log::info(kGateway, "SIGUSR1 -> PID {} (via process list)", p.pid);
      signalled.push_back(p.pid);
    }
  }
  return signalled;
}

Result<std::string> register_openclaw_agent(gateway::GatewayClient& client, const std::string& agent_id,
                                            const std::string& agent_name, const std::string& identity_content,
                                            const AgentEnvironment& env) {
  auto valid = validate_agent_id(agent_id);
  if (!valid) return fail(std::move(valid).error());
  const std::string id = std::move(*valid);

  const auto sender = client.frame_sender.get();
  const bool connected = sender.has_value();

  const auto home = gateway::openclaw_home();
  const auto main_agent = home / "agents" / "main" / "agent";
  const auto agent_dir = home / "agents" / id / "agent";
  const auto sessions_dir = home / "agents" / id / "sessions";
  const auto workspace = home / "workspace" / id;
  const auto workspace_text = shown(workspace);
  const auto agent_dir_text = shown(agent_dir);
  const auto key = lowercase_ascii(id);

  std::error_code ec;
  if (!fs::exists(fs::symlink_status(main_agent, ec)) || ec) {
    log::info(kGateway, "main agent legacy template not found ({}), relying on agents-add authInheritance",
              shown(main_agent));
  } else {
    fs::create_directories(agent_dir, ec);
    fs::create_directories(sessions_dir, ec);
    for (const char* name : {"auth-profiles.json", "auth-state.json", "models.json"}) {
      const auto source = main_agent / name;
      const auto target = agent_dir / name;
      std::error_code probe;
      if (!fs::exists(source, probe) || fs::exists(fs::symlink_status(target, probe))) continue;
      std::error_code copy_ec;
      fs::copy_file(source, target, fs::copy_options::none, copy_ec);
      if (copy_ec)
        log::warn(kGateway, "copy {} failed: {}", name, copy_ec.message());
      else
        log::info(kGateway, "copied {} to {}/agent/", name, id);
    }
  }

  write_agent_workspace_files(workspace, agent_name, identity_content);

  bool registered = false;
  if (auto cli = env.find_cli()) {
    log::info(kGateway, "register: CLI {} agents add {} --workspace {} --agent-dir {}", shown(*cli), id, workspace_text,
              agent_dir_text);
    auto run = run_cli(*cli,
                       {"agents", "add", id, "--workspace", workspace_text, "--agent-dir", agent_dir_text,
                        "--non-interactive", "--json"},
                       env);
    if (!run) {
      log::warn(kGateway, "CLI error: {}", run.error());
    } else if (!run->success()) {
      log::warn(kGateway, "CLI fail (exit={}): {}", exit_status_text(*run), utf8_lossy(run->stderr_bytes));
    } else {
      log::info(kGateway, "CLI OK: {}", utf8_lossy(run->stdout_bytes));
      registered = true;
    }
  }

  if (!registered && connected) {
    // The gateway answers whether it created the agent; its create request takes no agent folder.
    auto created = gateway::gateway_rpc_wait(client, "agents.create", json{{"name", id}, {"workspace", workspace_text}},
                                             env.rpc_wait_secs);
    log::info(kGateway, "RPC sent");
    const json* ok = created ? gateway::find_member(*created, {"ok"}) : nullptr;
    if (ok && ok->is_boolean() && ok->get<bool>()) {
      registered = true;
      std::string gateway_id = id;
      if (const auto* answered = gateway::find_member(*created, {"agentId"}); answered && answered->is_string())
        gateway_id = answered->get<std::string>();
      auto identity = gateway::gateway_rpc_wait(
          client, "agents.files.set",
          json{{"agentId", gateway_id}, {"content", identity_content}, {"name", "IDENTITY.md"}}, env.rpc_wait_secs);
      if (!identity) log::warn(kGateway, "register_openclaw_agent: identity not stored by the Gateway: {}", identity.error());
    } else {
      log::warn(kGateway, "register_openclaw_agent: Gateway did not create agent {}: {}", id,
                created ? std::string("refused") : created.error());
    }
  }

  // An agent that openclaw.json holds (now or before) is known to the gateway after its reload.
  if (record_in_config(id, key, agent_name, workspace_text, agent_dir_text)) registered = true;

  const auto signalled = signal_gateway_reload(env);
  if (connected) {
    const auto request_id = client.new_request_id();
    queue_request(sender, request_id, "config.apply", json::object());
    log::info(kGateway, "RPC config.apply sent (id={})", request_id);
  } else if (signalled.empty()) {
    log::warn(kGateway, "register_openclaw_agent: could not reload Gateway — agent {} may need manual Gateway restart", id);
  }

  if (!registered) {
    log::warn(kGateway, "register_openclaw_agent: {} not registered", id);
    return fail(fmt::format("注册 agent {} 失败：openclaw 命令行工具与 Gateway 均未能注册，openclaw.json 也未记录该 agent", id));
  }
  log::info(kGateway, "register_openclaw_agent: {} done", id);
  return id;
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
  agents.write_openclaw_agent_skill = [as_text](std::string agent_id, std::string skill_name,
                                                std::string content) -> CommandResult {
    return as_text(write_openclaw_agent_skill(agent_id, skill_name, content));
  };
}

}  // namespace pelmar::agents
