// register_openclaw_agent in its steps: the id checked and refused when an agent of this machine
// holds it, the main agent's sign-in files copied, the workspace written, the agent created by
// the connected gateway or else the command-line program, and openclaw.json filled in. What a
// failed registration made, and what the gateway made for it, is taken away again, so a retry
// starts clean.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
#include <system_error>
#include <thread>

#include "agents/agent_owners.hpp"
#include "agents/agents.hpp"
#include "agents/command_support.hpp"
#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "shell/atomic_write.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/guest_agents.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"

namespace pelmar::agents {
namespace fs = std::filesystem;
using nlohmann::json;
using log::kGateway;

namespace {

// Where the agent's files go below the gateway home.
struct AgentPlaces {
  std::string id;
  std::string key;  // the id as openclaw.json keys it
  fs::path main_agent;
  fs::path agent_root;
  fs::path gateway_agent_root;  // where the gateway keeps the agent's folders: under its key
  fs::path agent_dir;
  fs::path workspace;
  std::string workspace_text;
  std::string agent_dir_text;
};

AgentPlaces agent_places(std::string id) {
  const auto home = gateway::openclaw_home();
  AgentPlaces places{.key = lowercase_ascii(id),
                     .main_agent = home / "agents" / "main" / "agent",
                     .agent_root = home / "agents" / id,
                     .gateway_agent_root = home / "agents" / lowercase_ascii(id),
                     .agent_dir = home / "agents" / id / "agent",
                     .workspace = home / "workspace" / id};
  places.id = std::move(id);
  places.workspace_text = shown(places.workspace);
  places.agent_dir_text = shown(places.agent_dir);
  return places;
}

// An agent of this machine already answers to the id: openclaw.json lists it, or its workspace
// holds the files a registration writes.
bool is_local_agent(const AgentPlaces& places) {
  for (const char* file : {"IDENTITY.md", "SOUL.md", "AGENTS.md"})
    if (exists_here(places.workspace / file)) return true;
  auto read = gateway::read_openclaw_config();
  if (read.state != gateway::OpenclawConfigRead::State::Ok || !read.document.is_object()) return false;
  auto agents = read.document.find("agents");
  return agents != read.document.end() &&
         (agents_config_has_agent(*agents, places.key) || agents_config_has_agent(*agents, places.id));
}

// Takes out of openclaw.json the entry of this agent that names its workspace: the one the
// gateway's create wrote for a registration (which found no entry of the id there).
void remove_config_entry(const AgentPlaces& places) {
  const auto ours = [&](const json& entry) {
    const json* workspace = entry.is_object() ? gateway::find_member(entry, {"workspace"}) : nullptr;
    return workspace && workspace->is_string() &&
           fs::path(workspace->get_ref<const std::string&>()).lexically_normal() == places.workspace.lexically_normal();
  };
  bool removed = false;
  auto saved = gateway::edit_openclaw_config([&](gateway::OpenclawConfigRead& read) -> Result<bool> {
    removed = false;
    if (read.state != gateway::OpenclawConfigRead::State::Ok || !read.document.is_object()) return false;
    auto agents = read.document.find("agents");
    if (agents == read.document.end() || !agents->is_object()) return false;
    if (auto entries = agents->find("entries"); entries != agents->end() && entries->is_object()) {
      for (auto it = entries->begin(); it != entries->end();) {
        if (lowercase_ascii(it.key()) == places.key && ours(*it)) {
          it = entries->erase(it);
          removed = true;
        } else {
          ++it;
        }
      }
    }
    if (auto list = agents->find("list"); list != agents->end() && list->is_array()) {
      for (std::size_t i = list->size(); i-- > 0;) {
        const json* listed = gateway::find_member((*list)[i], {"id"});
        if (listed && listed->is_string() && lowercase_ascii(listed->get<std::string>()) == places.key && ours((*list)[i])) {
          list->erase(i);
          removed = true;
        }
      }
    }
    return removed;
  });
  if (removed && saved) log::info(kGateway, "register_openclaw_agent: removed the gateway's entry of {} from openclaw.json", places.id);
}

// What a registration made, and what the gateway made for it, taken away again: the folders it
// created, inside folders that were there before everything that was not, and the gateway's
// entry of the agent in openclaw.json.
class RegistrationUndo {
 public:
  explicit RegistrationUndo(const AgentPlaces& places)
      : places_(places),
        folders_{Folder(places.workspace), Folder(places.agent_root), Folder(places.gateway_agent_root)} {}
  void run() const {
    for (const auto& folder : folders_) folder.undo();
    remove_config_entry(places_);
  }
  const fs::path& workspace() const { return places_.workspace; }

 private:
  class Folder {
   public:
    explicit Folder(fs::path path) : path_(std::move(path)), existed_(exists_here(path_)) {
      if (existed_) before_ = entries();
    }
    void undo() const {
      std::error_code ec;
      if (!existed_) {
        fs::remove_all(path_, ec);
        return;
      }
      // Parents come before their children, so a new folder goes with everything in it.
      for (const auto& entry : entries())
        if (!before_.contains(entry)) fs::remove_all(entry, ec);
    }

   private:
    std::set<fs::path> entries() const {
      std::set<fs::path> found;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        found.insert(it->path());
      return found;
    }
    fs::path path_;
    bool existed_;
    std::set<fs::path> before_;
  };
  AgentPlaces places_;
  std::vector<Folder> folders_;
};

// Registrations that failed after their create went out: the gateway may still carry the create
// out after the registration gave up waiting (an answer too late, a command-line run cut short).
// A retry of the id that then finds an agent takes it for that registration's and undoes it.
class UnsettledRegistrations {
 public:
  void add(RegistrationUndo undo) {
    std::lock_guard lock(mutex_);
    std::erase_if(undos_, [&](const RegistrationUndo& held) { return held.workspace() == undo.workspace(); });
    undos_.push_back(std::move(undo));
  }
  std::optional<RegistrationUndo> take(const fs::path& workspace) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(undos_.begin(), undos_.end(),
                           [&](const RegistrationUndo& held) { return held.workspace() == workspace; });
    if (it == undos_.end()) return std::nullopt;
    auto undo = std::move(*it);
    undos_.erase(it);
    return undo;
  }

 private:
  std::mutex mutex_;
  std::vector<RegistrationUndo> undos_;
};

UnsettledRegistrations& unsettled_registrations() {
  static UnsettledRegistrations registrations;
  return registrations;
}

// The main agent's sign-in and model files, for gateways that do not inherit them themselves.
// A file the new agent has already is kept; a failed copy is only logged.
void copy_main_agent_files(const AgentPlaces& places) {
  if (!exists_here(places.main_agent)) {
    log::info(kGateway, "main agent legacy template not found ({}), relying on agents-add authInheritance",
              shown(places.main_agent));
    return;
  }
  std::error_code ec;
  fs::create_directories(places.agent_dir, ec);
  fs::create_directories(places.agent_root / "sessions", ec);
  for (const char* name : {"auth-profiles.json", "auth-state.json", "models.json"}) {
    const auto source = places.main_agent / name;
    const auto target = places.agent_dir / name;
    if (!exists_any(source) || exists_here(target)) continue;
    if (auto copied = atomic_copy_file(source, target); !copied)
      log::warn(kGateway, "copy {} failed: {}", name, copied.error());
    else
      log::info(kGateway, "copied {} to {}/agent/", name, places.id);
  }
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

// The gateway's own create request; its answer tells whether the agent now exists.
Status create_over_gateway(gateway::GatewayClient& client, const AgentPlaces& places, const AgentEnvironment& env) {
  const auto& id = places.id;
  log::info(kGateway, "register: RPC agents.create {} --workspace {}", id, places.workspace_text);
  auto created = gateway::gateway_rpc_wait(client, "agents.create",
                                           json{{"name", id}, {"workspace", places.workspace_text}}, env.rpc_wait_secs);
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
  wait_until_listed(client, id, env);
  return {};
}

// The command-line road, for when no gateway is connected; the running gateway, if any, picks
// the change up from its file watcher.
Status create_over_cli(const AgentPlaces& places, const AgentEnvironment& env) {
  auto cli = env.find_cli();
  if (!cli) return fail(std::string("Gateway 未连接，且未找到 openclaw 命令行工具"));
  log::info(kGateway, "register: CLI {} agents add {} --workspace {} --agent-dir {}", shown(*cli), places.id,
            places.workspace_text, places.agent_dir_text);
  auto run = run_cli(*cli,
                     {"agents", "add", places.id, "--workspace", places.workspace_text, "--agent-dir",
                      places.agent_dir_text, "--non-interactive", "--json"},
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
    const auto shown_detail = std::string(trim_unicode_space(utf8_prefix_within_bytes(detail, 300)));
    return fail(fmt::format("openclaw agents add 失败（{}）{}", exit_status_text(*run),
                            shown_detail.empty() ? "" : "：" + shown_detail));
  }
  log::info(kGateway, "CLI OK: {}", utf8_lossy(run->stdout_bytes));
  return {};
}

Status create_agent(gateway::GatewayClient& client, const AgentPlaces& places, const AgentEnvironment& env) {
  return gateway::is_authenticated(client) ? create_over_gateway(client, places, env) : create_over_cli(places, env);
}

// The openclaw.json step; true when the file holds the agent afterwards (written or known).
bool record_in_config(const AgentPlaces& places, const std::string& agent_name) {
  const auto& id = places.id;
  const auto& key = places.key;
  bool held = false, written = false;
  auto saved = gateway::edit_openclaw_config([&](gateway::OpenclawConfigRead& read) -> Result<bool> {
    held = written = false;
    json& document = read.document;
    if (read.state != gateway::OpenclawConfigRead::State::Ok) document = json::object();
    if (!document.is_object()) return false;
    auto agents = document.find("agents");
    if (agents == document.end() || !agents->is_object()) {
      log::warn(kGateway, "register_openclaw_agent: openclaw.json 顶层结构异常，拒写 agent {} ({} 已被 server/clobbered 备份保护)",
                id, shown(gateway::openclaw_config_path()));
      return false;
    }
    if (agents_config_has_agent(*agents, key) || agents_config_has_agent(*agents, id)) {
      log::info(kGateway, "openclaw.json already has agent {} (normalized={})", id, key);
      held = true;
      return false;
    }
    auto& entries = gateway::ensure_object_member(*agents, "entries");
    entries[key] =
        json{{"agentDir", places.agent_dir_text}, {"name", agent_name}, {"workspace", places.workspace_text}};
    for (const auto& [name, value] : entries.items()) {
      if (!value.is_object()) {
        log::warn(kGateway, "register_openclaw_agent: entry 不是 object，跳过写盘");
        return false;
      }
    }
    written = true;
    return true;
  });
  if (!written) return held;
  log::info(kGateway, "openclaw.json updated with agent {} (key={})", id, key);
  return saved.has_value();
}

}  // namespace

std::string agent_exists_text(std::string_view agent_id) {
  return fmt::format("本机已有 agent {}，请换一个 Agent ID", agent_id);
}

Result<std::string> register_openclaw_agent(gateway::GatewayClient& client, const std::string& agent_id,
                                            const std::string& agent_name, const std::string& identity_content,
                                            const AgentEnvironment& env, const std::string& account) {
  auto valid = validate_new_agent_id(agent_id);
  if (!valid) return fail(std::move(valid).error());
  // An id this machine recorded for another account's bot is not made anew for this one.
  if (auto owned = agent_of_account(*valid, account); !owned) return fail(std::move(owned).error());
  const auto places = agent_places(std::move(*valid));
  const auto& id = places.id;

  // Another bot's agent is never taken over: its files and entry stay as they are. What the
  // gateway made for an earlier failed registration of this id is that registration's to undo.
  auto unsettled = unsettled_registrations().take(places.workspace);
  if (unsettled && is_local_agent(places)) {
    log::info(kGateway, "register_openclaw_agent: {} was made for an earlier registration that failed; taking it away", id);
    unsettled->run();
  }
  if (is_local_agent(places)) {
    log::warn(kGateway, "register_openclaw_agent: {} is already a local agent; nothing changed", id);
    return fail(agent_exists_text(id));
  }

  RegistrationUndo undo(places);
  copy_main_agent_files(places);
  if (auto written = write_agent_workspace_files(places.workspace, agent_name, identity_content); !written) {
    log::warn(kGateway, "register_openclaw_agent: workspace not written: {}", written.error());
    undo.run();
    return fail(fmt::format("无法写入 agent {} 的工作目录：{}", id, written.error()));
  }
  // Its guest agent first: a write of openclaw.json after the create would make the gateway
  // reload while the new agent may already run a turn.
  const bool guest_added = gateway::add_guest_agent(places.key, agent_name);
  if (auto created = create_agent(client, places, env); !created) {
    log::warn(kGateway, "register_openclaw_agent: {} not registered", id);
    if (guest_added) gateway::remove_guest_agent(places.key);
    undo.run();
    unsettled_registrations().add(std::move(undo));
    return fail(fmt::format("注册 agent {} 失败：{}", id, created.error()));
  }

  // The gateway merges its own identity lines into IDENTITY.md; the bot's text is the one kept.
  if (auto identity = write_local(places.workspace / "IDENTITY.md", identity_content); !identity)
    log::warn(kGateway, "register_openclaw_agent: IDENTITY.md not restored: {}", identity.error());

  // Both roads record the agent themselves; this only fills in a file they left without it.
  record_in_config(places, agent_name);
  // The guest's copies of the identity and soul (openclaw.json holds its entry already).
  gateway::ensure_guest_agents();

  log::info(kGateway, "register_openclaw_agent: {} done", id);
  return id;
}

}  // namespace pelmar::agents
