#pragma once
// Which chat account's bot each local agent is bound to, as this machine recorded it when the
// binding was made. An agent, its memory and its sessions belong to that account: another
// account may neither bind, reset nor delete it. An agent without a record (bound by an older
// version, or never bound) is free for any account.
//
// The record is <app data>/agents.owners.json (not a settings key, so the page's settings
// commands cannot reach it), written in one step and readable by its owner only:
//   {"agents": {"<agent id in lower case>": {"account": "<user id>", "bot": "<bot id>"}}}
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pelmar::agents {

struct AgentOwner {
  std::string account;
  std::string bot;
};

// Agent id (lower case) to its owner.
using AgentOwners = std::map<std::string, AgentOwner>;

std::filesystem::path agent_owners_path();

// The record; empty when there is no file. Fails when the file cannot be read or is not a
// record of the form above (a repeated member, a missing or empty account, other members).
Result<AgentOwners> read_agent_owners();

// Whether the record holds the agent for an account other than `account`.
bool held_by_another(const AgentOwners& owners, std::string_view agent_id, std::string_view account);

// The refusal shown to an account that acts on another account's agent.
std::string agent_owned_elsewhere_text(std::string_view agent_id);

// The id the gateway knows the agent by: trimmed, in lower case. Refused when the gateway would
// rewrite it further: it turns every other character into "-" and drops dashes at the ends, so
// "alice-bot!" or "alice-bot\u3002" would name alice-bot while reading as another agent.
Result<std::string> canonical_agent_id(std::string_view agent_id);

// The agent's record, or nothing when the record holds none. Fails for an id that is not
// canonical (above) and when the record cannot be read.
Result<std::optional<AgentOwner>> agent_owner(std::string_view agent_id);

// The canonical id of an agent `account` may change (no record, or recorded for this account),
// for the command to act on; else the refusal, or the reason the id or the record is refused.
Result<std::string> agent_of_account(std::string_view agent_id, std::string_view account);

// Records the agent as bound to `bot` of `account`; refused when another account holds it.
Status claim_agent(std::string_view agent_id, std::string_view account, std::string_view bot);

// Removes the agent's record (an agent that was deleted); refused when another account holds it.
Status release_agent(std::string_view agent_id, std::string_view account);

struct AgentBinding {
  std::string agent_id;
  std::string bot;
};

// Makes the account's records what the chat service says its bots are bound to on this machine:
// each listed agent that is free or already the account's is recorded for it, and the account's
// records of agents not listed (the bot was deleted or bound elsewhere) are released. Records of
// other accounts stay. Answers the agents listed that another account holds.
Result<std::vector<std::string>> sync_agent_owners(std::string_view account, const std::vector<AgentBinding>& bindings);

}  // namespace pelmar::agents
