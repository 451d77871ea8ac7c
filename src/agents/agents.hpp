#pragma once
// The gateway's agents on this machine: listing them, registering, deleting, and the identity,
// soul, memory and skill files of their workspaces. Every command blocks its calling thread
// (the registry runs each one as a task of its own).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace pelmar {
struct Services;
}

namespace pelmar::gateway {
class GatewayClient;
}

namespace pelmar::agents {

// ---- Pure rules ----

// A single plain folder name: not empty, not "." or "..", without "/", "\" or ":".
bool is_plain_name(std::string_view name);

inline constexpr std::string_view kEmptyIdText = "Agent ID 不能为空";
inline constexpr std::string_view kBadIdText =
    "Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64";

// The trimmed id, or one of the two texts above.
Result<std::string> validate_agent_id(std::string_view agent_id);

inline constexpr std::string_view kNoGuestRoomIdText = "Agent ID 最长 58，且不能以 -guest 结尾（-guest 留给机器人接待访客的 agent）";

// The id of an agent to be made: valid (above), with room for its guest agent "<id>-guest", and
// not itself of that form, so that it never takes the place of another bot's guest agent.
Result<std::string> validate_new_agent_id(std::string_view agent_id);

// True when agents.entries has the key or agents.list holds an object whose "id" equals it.
bool agents_config_has_agent(const nlohmann::json& agents, std::string_view id);

// {"id", "name"} records of the gateway's model list entries that name agents.
nlohmann::ordered_json agents_from_models(const nlohmann::json& models);

// "identity" -> IDENTITY.md, "soul" -> SOUL.md, "memory" -> MEMORY.md; nothing otherwise.
std::optional<std::string_view> agent_file_name(std::string_view file_type);

std::string soul_text(std::string_view agent_name);
std::string agents_text(std::string_view agent_name);

// <gateway home>/workspace/<id>
std::filesystem::path agent_workspace(std::string_view agent_id);

// Folder, sessions folder, IDENTITY.md, SOUL.md, AGENTS.md. Never replaces a file that is there:
// an existing file, like any other failure, ends the step with its error text.
Status write_agent_workspace_files(const std::filesystem::path& workspace, std::string_view agent_name,
                                   std::string_view identity_content);

// The JSON value a program printed: the whole text, else the span from the first "[" to the
// last "]". `mixed` tells which.
struct ParsedCliOutput {
  nlohmann::ordered_json value;
  bool mixed = false;
};
std::optional<ParsedCliOutput> parse_cli_json(std::string_view text);

// ---- What the commands reach outside, replaceable in tests ----

struct AgentEnvironment {
  // The gateway's command-line program.
  std::function<std::optional<std::filesystem::path>()> find_cli;
  // Wait for the gateway's answer to a file, registration or session request.
  std::uint64_t rpc_wait_secs = 10;
  // The "agents.list" wait.
  std::uint64_t list_wait_secs = 5;
  // The HTTP model-list time limit.
  std::chrono::milliseconds http_timeout{5000};
  // Longest run of the command-line program; a run cut short counts as a failed run.
  std::optional<std::chrono::milliseconds> cli_timeout = std::chrono::seconds(90);
};

AgentEnvironment default_agent_environment();

// ---- The commands ----

// The one error text of list_agents when every source failed.
extern const std::string_view kListFailedText;

// With `account`, an agent that this machine recorded as bound to another account's bot carries
// "boundElsewhere": true.
Result<nlohmann::ordered_json> list_agents(gateway::GatewayClient& client, const AgentEnvironment& env,
                                           const std::optional<std::string>& account = std::nullopt);
// The commands that change an agent act on its canonical id and refuse an id that is not
// canonical or an agent bound to another account (agent_of_account, agent_owners.hpp).
// A deleted agent's record goes.
Result<std::string> delete_openclaw_agent(const std::string& agent_id, const AgentEnvironment& env,
                                          const std::string& account = {});
Result<std::string> read_openclaw_agent_file(gateway::GatewayClient& client, const std::string& agent_id,
                                             const std::string& file_type, const AgentEnvironment& env);
Result<std::string> write_openclaw_agent_file(gateway::GatewayClient& client, const std::string& agent_id,
                                              const std::string& file_type, const std::string& content,
                                              const AgentEnvironment& env, const std::string& account = {});
Result<std::string> register_openclaw_agent(gateway::GatewayClient& client, const std::string& agent_id,
                                            const std::string& agent_name, const std::string& identity_content,
                                            const AgentEnvironment& env, const std::string& account = {});
Result<std::string> write_openclaw_agent_skill(const std::string& agent_id, const std::string& skill_name,
                                               const std::string& content, const std::string& account = {});

// The error text of a registration whose id already names an agent of this machine.
std::string agent_exists_text(std::string_view agent_id);

// Ends every session of the agent through the gateway (each is reset to a new transcript).
// Answers {"reset": <sessions reset>}; fails when not connected, when a request fails, or for an
// agent bound to another account (nothing is asked of the gateway then).
Result<nlohmann::ordered_json> clear_agent_sessions(gateway::GatewayClient& client, const std::string& agent_id,
                                                   const AgentEnvironment& env, const std::string& account = {});

// Binds the agent commands of the registry.
void bind_agent_commands(Services& services, std::shared_ptr<gateway::GatewayClient> client,
                         AgentEnvironment env = default_agent_environment());

}  // namespace pelmar::agents
