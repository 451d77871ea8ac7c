#pragma once
// Every agent of openclaw.json has a guest agent of its own, "<agent>-guest": the turns of
// somebody other than the bot's owner run there. The gateway enforces its tool allow-list (the
// tools it names and nothing else, also none a later gateway adds), keeps its file tool inside a
// workspace of its own, and it holds copies of the bot's identity and soul, so the bot answers
// strangers as itself without any of the owner's powers.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelmar::gateway {

// The tools a guest turn is offered: reading its own workspace (the bot's identity and soul).
// Nothing that runs commands, writes, reaches a session, the gateway, the network or the tool
// catalog.
inline constexpr std::string_view kGuestAllowedTools[] = {"read"};

inline constexpr std::string_view kGuestAgentSuffix = "-guest";

// "<agent>-guest" in lower case; nothing when that is longer than an agent id may be.
std::optional<std::string> guest_agent_key(std::string_view agent_key);

// <home>/guests/<agent>
std::filesystem::path guest_workspace(const std::filesystem::path& home, std::string_view agent_key);

// The guest entry of an agent named `name`, as openclaw.json holds it.
nlohmann::json guest_agent_entry(std::string_view name, const std::filesystem::path& workspace);

// Gives every agent of agents.entries its guest entry (a configuration without any agents gets
// the main agent and its guest), sets a guest entry back to its form when it was changed, and
// takes away the guest entries whose agent is gone. An entry of the guest's name that is not a
// guest entry (another workspace) is the user's and left alone; its agent then gets no guest.
// True when something changed.
bool apply_guest_agents(nlohmann::json& document, const std::filesystem::path& home);

// The ids of the guest agents openclaw.json holds, in lower case: no bot is bound to one.
std::vector<std::string> guest_agent_ids();

// The guest agent a stranger's turn to the agent may run in: its id when `document` holds the
// program's guest entry for it (its workspace <home>/guests/<agent> and the guest tool policy,
// as guest_agent_entry writes them); nothing when the agent has none, or when an entry of that
// id is the user's own agent or was changed. A turn into any other agent would run with that
// agent's powers.
std::optional<std::string> program_guest_agent(const nlohmann::json& document, const std::filesystem::path& home,
                                               std::string_view agent_key);
// The same for openclaw.json as it is now.
std::optional<std::string> program_guest_agent(std::string_view agent_key);

// The guest entry of an agent about to be registered, written ahead of the gateway's create of
// it: each later write of the file makes a running gateway reload, which ends the runs the new
// agent may already have. Nothing else is changed; false when nothing was written.
bool add_guest_agent(std::string_view agent_key, std::string_view name);
// Takes that entry and the guest's workspace away again (a registration that failed).
void remove_guest_agent(std::string_view agent_key);

// apply_guest_agents on openclaw.json, then the identity and soul of every agent copied into its
// guest's workspace.
void ensure_guest_agents();

}  // namespace pelmar::gateway
