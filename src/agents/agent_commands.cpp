// The agent commands but listing (agent_list.cpp), files and skills (agent_files.cpp) and
// registration (agent_registration.cpp), and the binding of all into the registry. Each source or
// fall-back logs its attempt at INFO and its failure at WARN; only the final text reaches the page.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "agents/agent_owners.hpp"
#include "agents/agents.hpp"
#include "agents/command_support.hpp"
#include "common/log.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/guest_agents.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "lib/command_registry.hpp"
#include "lib/services.hpp"

namespace pelmar::agents {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using log::kGateway;

// Sets only the CLI lookup; the other settings keep the defaults of AgentEnvironment.
AgentEnvironment default_agent_environment() {
  AgentEnvironment env;
  env.find_cli = [] { return gateway::find_openclaw_cli(); };
  return env;
}

// ---------------------------------------------------------------- delete

namespace {

// Tries the openclaw CLI first and falls back to removing the workspace directory. The caller gets
// the same "deleted" from both ways, and only the log tells which one did it.
Result<std::string> delete_agent(const std::string& agent_id, const AgentEnvironment& env) {
  // Only a plain name that cannot be read as an option reaches the command line.
  const bool cli_safe = is_plain_name(agent_id) && agent_id.front() != '-';
  // The two ways have different conditions: a plain name that starts with '-' skips the CLI but
  // can still be deleted through its workspace below.
  if (cli_safe) {
    if (auto cli = env.find_cli()) {
      // Only a successful exit returns from here. A CLI that could not be run and one that ran and
      // reported failure are both logged, and control then falls through to the workspace.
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
  // The id becomes part of a path next, so a name that is not plain must stop before
  // agent_workspace sees it. It gets the same text as an agent that does not exist.
  if (!is_plain_name(agent_id)) return fail(missing);
  const auto workspace = agent_workspace(agent_id);
  // remove_all treats a missing path as success with nothing removed, so without this check an
  // unknown agent would be reported as deleted.
  if (!exists_here(workspace)) return fail(missing);
  std::error_code ec;
  // The error_code overload reports file system errors through `ec` instead of throwing. Removal
  // may stop partway, so a failure can leave part of the directory behind.
  fs::remove_all(workspace, ec);
  if (ec) return fail(fmt::format("删除 agent 目录失败: {}", ec.message()));
  log::info(kGateway, "delete_openclaw_agent: manual workspace deleted for {}", agent_id);
  return std::string("deleted");
}

}  // namespace

Result<std::string> delete_openclaw_agent(const std::string& agent_id, const AgentEnvironment& env,
                                          const std::string& account) {
  // The resolved id, not the text passed in, is used for all that follows.
  auto id = agent_of_account(agent_id, account);
  if (!id) return fail(std::move(id).error());
  // Deletion comes before the release of ownership, so a failed deletion leaves the ownership
  // record as it was and the command can be repeated.
  auto deleted = delete_agent(*id, env);
  if (!deleted) return deleted;
  // By now the agent is gone, so a failed release is only logged; returning it would present a
  // completed deletion as a failure.
  if (auto released = release_agent(*id, account); !released)
    log::warn(kGateway, "delete_openclaw_agent: {}", released.error());
  // Its guest agent goes with it.
  gateway::ensure_guest_agents();
  return deleted;
}

// ---------------------------------------------------------------- sessions

Result<ordered_json> clear_agent_sessions(gateway::GatewayClient& client, const std::string& agent_id,
                                          const AgentEnvironment& env, const std::string& account) {
  // Resolved before the connection check, so an agent this account may not use is reported as such
  // even while the Gateway is offline.
  auto owned = agent_of_account(agent_id, account);
  if (!owned) return fail(std::move(owned).error());
  const std::string id = std::move(*owned);
  if (!gateway::is_authenticated(client)) return fail(fmt::format("Gateway 未连接，无法重置 agent {} 的会话", id));

  // Resetting keeps the rows, so the pages stay where they are.
  constexpr int kPage = 200;
  // All keys are gathered before the first reset, so a listing that fails on a later page ends the
  // command with no session touched.
  std::vector<std::string> keys;
  // Ends at the first page that is not full. With 450 sessions the offsets 0, 200 and 400 return
  // 200, 200 and 50 rows, and the third ends the loop. With exactly 400 the third page is empty
  // and ends it too.
  for (int offset = 0;; offset += kPage) {
    auto listed = gateway::gateway_rpc_wait(
        client, "sessions.list", json{{"agentId", id}, {"limit", kPage}, {"offset", offset}}, env.rpc_wait_secs);
    if (!listed) return fail(fmt::format("无法列出 agent {} 的会话：{}", id, rpc_failure(listed.error())));
    const json* rows = gateway::find_member(*listed, {"sessions"});
    if (!rows || !rows->is_array()) return fail(fmt::format("无法列出 agent {} 的会话：Gateway 未返回会话列表", id));
    // A row without a text key is skipped, yet it still counts towards the page size below, so it
    // cannot end the paging early.
    for (const auto& row : *rows)
      if (const json* key = row.is_object() ? gateway::find_member(row, {"key"}) : nullptr; key && key->is_string())
        keys.push_back(key->get<std::string>());
    if (rows->size() < static_cast<std::size_t>(kPage)) break;
  }

  std::size_t reset = 0;
  std::vector<std::string> failed;
  // A failed reset does not stop the loop; the remaining sessions are still tried.
  for (const auto& key : keys) {
    auto answer = gateway::gateway_rpc_wait(client, "sessions.reset",
                                            json{{"agentId", id}, {"key", key}, {"reason", "reset"}}, env.rpc_wait_secs);
    // An answer alone is not enough: only a Boolean true in "ok" counts as a reset. An RPC error,
    // a missing "ok" and a value of another type all count as failures.
    const json* ok = answer ? gateway::find_member(*answer, {"ok"}) : nullptr;
    if (ok && ok->is_boolean() && ok->get<bool>()) {
      ++reset;
    } else {
      log::warn(kGateway, "clear_agent_sessions: {} not reset: {}", key, answer ? answer->dump() : answer.error());
      failed.push_back(key);
    }
  }
  log::info(kGateway, "clear_agent_sessions: {} sessions of {} reset", reset, id);
  // One failure makes the whole command fail, though the successful resets stay in effect. With 5
  // sessions and 2 failures the text gives the count 2 and the first failed key, and the other 3
  // have been reset.
  if (!failed.empty())
    return fail(fmt::format("agent {} 有 {} 个会话未能重置（{}）", id, failed.size(), failed.front()));
  // An agent without sessions also ends here, with a reset count of 0.
  ordered_json answer = ordered_json::object();
  answer["reset"] = reset;
  return answer;
}

// ---------------------------------------------------------------- registry

void bind_agent_commands(Services& services, std::shared_ptr<gateway::GatewayClient> client, AgentEnvironment env) {
  // The handlers outlive this call, so each that needs the environment holds a shared pointer to
  // one constant copy. The client is shared in the same way.
  auto shared_env = std::make_shared<const AgentEnvironment>(std::move(env));
  auto& agents = services.agents;
  // Adapts the functions that return plain text to the registry's result type, passing an error on
  // unchanged.
  auto as_text = [](Result<std::string> result) -> CommandResult {
    if (!result) return fail(std::move(result).error());
    return CommandValue(std::move(*result));
  };
  // Here the optional account is passed on as it is, so list_agents can tell an absent account
  // from an empty one. The other handlers that take an optional account turn an absent one into an
  // empty string.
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
    // The whole list is checked before sync_agent_owners is called, so one malformed entry rejects
    // the request with no binding applied. An empty list is valid and is passed on.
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
    // The result has two layers: the outer one is a failed lookup and becomes an error, the inner
    // one is an agent without an owner and becomes null.
    auto owner = agent_owner(agent_id);
    if (!owner) return fail(std::move(owner).error());
    if (!*owner) return CommandValue(nullptr);
    return CommandValue{{"account", (*owner)->account}, {"botId", (*owner)->bot}};
  };
  agents.get_openclaw_guest_agent = [](std::string agent_id) -> CommandResult {
    // The id is brought to its canonical form first, and an id that has none is an error. Null is
    // the answer only for an accepted id without a guest agent.
    auto id = canonical_agent_id(agent_id);
    if (!id) return fail(std::move(id).error());
    auto guest = gateway::program_guest_agent(*id);
    if (!guest) return CommandValue(nullptr);
    return CommandValue(std::move(*guest));
  };
}

}  // namespace pelmar::agents
