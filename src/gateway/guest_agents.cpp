/*
 * Keeps restricted companion entries beside the agents of openclaw.json and fills their workspaces
 * with copies of the bots' texts. Whether an entry is such a companion is decided by guest_of from
 * two facts together, the suffix of its key and its exact workspace path; restoring, removing,
 * listing and checking rest on that test. apply_guest_agents changes only the document in memory,
 * while the functions that write run their changes inside edit_openclaw_config. Its callback may
 * run several times, so results it hands out are reset at its start, and workspaces are touched
 * only after the edit has returned.
 */
#include "gateway/guest_agents.hpp"

#include <algorithm>
#include <vector>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/private_dirs.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;
using nlohmann::json;
using log::kGateway;

namespace {

// Counts the suffix too: "-guest" takes 6 of the 64, so an agent id of 58 bytes can still have a
// guest and one of 59 cannot.
constexpr std::size_t kMaxAgentIdLength = 64;
// The bot's own texts a guest answers with; its memory and skills stay the owner's.
constexpr const char* kGuestFiles[] = {"IDENTITY.md", "SOUL.md"};

// Folds A to Z only and leaves every other byte alone, so the result does not depend on the locale
// and UTF-8 sequences stay intact.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The pointer leads into `entry` and must not outlive it or a change of it. Null covers an entry
// that is no object, one without the member and one whose member is not a string.
const std::string* workspace_of(const json& entry) {
  const json* workspace = entry.is_object() ? find_member(entry, {"workspace"}) : nullptr;
  return workspace && workspace->is_string() ? &workspace->get_ref<const std::string&>() : nullptr;
}

// The agent whose guest entry this is, when it is one: a "<agent>-guest" key whose workspace is
// that agent's guest workspace.
std::optional<std::string> guest_of(const fs::path& home, const std::string& key, const json& entry) {
  // Example: "Sales-Guest" folds to "sales-guest", which leaves the base "sales". The bare key
  // "-guest" has no base and is turned away by the size test, before the subtraction.
  const auto folded = lower(key);
  if (folded.size() <= kGuestAgentSuffix.size() || !folded.ends_with(kGuestAgentSuffix)) return std::nullopt;
  auto base = folded.substr(0, folded.size() - kGuestAgentSuffix.size());
  const auto* workspace = workspace_of(entry);
  // The suffix alone proves nothing, as a user may name an agent that way. The paths are compared
  // as text after normalising: "guests/./sales" matches, links are not resolved, and the folder
  // need not exist yet.
  if (!workspace || fs::path(*workspace).lexically_normal() != guest_workspace(home, base).lexically_normal())
    return std::nullopt;
  return base;
}

// Where an agent's identity and soul are: its entry's workspace, else <home>/workspace/<agent>
// (the main agent's may also be the gateway's default <home>/workspace).
std::vector<fs::path> bot_workspaces(const fs::path& home, const std::string& key, const json& entry) {
  if (const auto* workspace = workspace_of(entry)) return {fs::path(*workspace)};
  // The order matters: ensure_guest_agents takes a file from the first place that has it, so
  // <home>/workspace/main goes before <home>/workspace.
  std::vector<fs::path> places{home / "workspace" / key};
  if (lower(key) == "main") places.push_back(home / "workspace");
  return places;
}

// Compares copies, since the name has to be erased first; any other member that is added, missing
// or different makes the two unequal. `wanted` must be an object, because erasing by key throws on
// other types.
bool same_but_name(const json& held, const json& wanted) {
  if (!held.is_object()) return false;
  auto a = held, b = wanted;
  a.erase("name");
  b.erase("name");
  return a == b;
}

}  // namespace

// The limit applies to the finished key, suffix included. Since the result is folded, it has to be
// compared with folded keys: the entry in the file may be spelled otherwise.
std::optional<std::string> guest_agent_key(std::string_view agent_key) {
  auto key = lower(agent_key) + std::string(kGuestAgentSuffix);
  if (agent_key.empty() || key.size() > kMaxAgentIdLength) return std::nullopt;
  return key;
}

// guest_of compares against this very path, so another layout here would make the guest entries
// already in a file look like the user's own agents.
fs::path guest_workspace(const fs::path& home, std::string_view agent_key) {
  return home / "guests" / lower(agent_key);
}

// Also the reference that held entries are compared with: after a change here program_guest_agent
// refuses the existing entries until apply_guest_agents has rewritten them.
json guest_agent_entry(std::string_view name, const fs::path& workspace) {
  json allow = json::array();
  for (auto tool : kGuestAllowedTools) allow.push_back(std::string(tool));
  return json{
      {"name", std::string(name)},
      {"workspace", shown(workspace)},
      {"tools",
       {{"allow", std::move(allow)},
        // The catalog tools come with every run while the tool search is on (the gateway takes
        // that setting only for all agents); code mode would bring its own exec.
        {"deny", {"tool_search", "tool_describe", "tool_call", "tool_search_code", "exec", "process", "code_execution",
                  "write", "edit", "apply_patch"}},
        {"codeMode", false},
        {"elevated", {{"enabled", false}}},
        {"fs", {{"workspaceOnly", true}}}}},
  };
}

bool apply_guest_agents(json& document, const fs::path& home) {
  if (!document.is_object()) return false;
  // Has to come before ensure_object_member, which would replace a value of another type and lose
  // what stood there.
  if (document.contains("agents") && !document["agents"].is_object()) return false;
  auto& agents = ensure_object_member(document, "agents");
  // A legacy roster is the gateway's upgrade to turn into entries first.
  if (agents.contains("list")) return false;
  bool changed = false;
  if (!agents.contains("entries") || !agents["entries"].is_object() || agents["entries"].empty()) {
    if (agents.contains("entries") && !agents["entries"].is_object()) return false;
    // The gateway's implicit main agent, named, so that its guest does not become the only agent.
    agents["entries"] = json{{"main", json::object()}};
    changed = true;
  }
  auto& entries = agents["entries"];

  // `bots` keeps the keys as spelled, to look the entries up again; `keys` holds all of them
  // folded, to tell whether a guest's agent still exists. Guests stay out of `bots`, or each run
  // would give "sales-guest" a guest of its own. The later loop inserts entries, so it goes over
  // this list and not over the entries themselves.
  std::vector<std::string> bots, keys;
  for (const auto& [key, entry] : entries.items()) {
    keys.push_back(lower(key));
    if (entry.is_object() && !guest_of(home, key, entry)) bots.push_back(key);
  }
  const auto listed = [&](const std::string& folded) { return std::find(keys.begin(), keys.end(), folded) != keys.end(); };

  // Guest entries of agents that are gone.
  for (auto it = entries.begin(); it != entries.end();) {
    auto base = guest_of(home, it.key(), *it);
    if (base && !listed(*base)) {
      // erase gives the element that follows, so the iterator is moved on only in the other
      // branch.
      it = entries.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  for (const auto& bot : bots) {
    auto guest = guest_agent_key(bot);
    if (!guest) {
      log::warn(kGateway, "guest agents: the id of agent {} leaves no room for a guest agent", bot);
      continue;
    }
    const json& entry = entries[bot];
    const json* name = find_member(entry, {"name"});
    auto wanted = guest_agent_entry(name && name->is_string() ? name->get<std::string>() : bot, guest_workspace(home, bot));
    // An entry spelled "Sales-Guest" is reused under that spelling; adding "sales-guest" next to
    // it would leave two entries for one id.
    std::string held_key = *guest;
    for (const auto& [key, value] : entries.items())
      if (lower(key) == *guest) held_key = key;
    if (auto held = entries.find(held_key); held != entries.end()) {
      // For an entry with another workspace guest_of gives nothing, which never equals an agent's
      // key, so the user's own agent ends up here and is not overwritten.
      if (guest_of(home, held_key, *held) != lower(bot)) {
        log::warn(kGateway, "guest agents: {} is an agent of its own; agent {} gets no guest agent", held_key, bot);
        continue;
      }
      // Its name is only shown: one that differs (the gateway names a new agent after its id) is
      // no reason for a write, which the gateway would reload under a turn already running.
      if (same_but_name(*held, wanted)) continue;
    }
    // Replaces the whole entry, so tools or other members that were added to the guest by hand are
    // gone afterwards.
    entries[held_key] = std::move(wanted);
    changed = true;
  }
  // The gateway takes a roster of several agents only with its owner named, as the program's
  // upgrade of older homes names it; a legacy default marker does as well.
  const bool marked = std::any_of(entries.begin(), entries.end(), [](const json& entry) {
    return entry.is_object() && entry.contains("default") && entry["default"] == true;
  });
  // Example: the single agent "sales" has become "sales" and "sales-guest", two entries, so the
  // ownership is set and systemAgent names "sales"; were "main" among the bots, it would name
  // "main". An ownership or systemAgent that is already there is kept.
  if (entries.size() > 1 && !agents.contains("ownership") && !marked && !bots.empty()) {
    agents["ownership"] = "explicit";
    auto& defaults = agents.contains("defaults") ? agents["defaults"] : (agents["defaults"] = json::object());
    if (defaults.is_object() && !defaults.contains("systemAgent")) {
      const bool has_main = std::find(bots.begin(), bots.end(), "main") != bots.end();
      defaults["systemAgent"] = {{"agentId", has_main ? std::string("main") : lower(bots.front())}};
    }
    changed = true;
  }
  return changed;
}

bool add_guest_agent(std::string_view agent_key, std::string_view name) {
  const auto home = openclaw_home();
  const auto guest = guest_agent_key(agent_key);
  if (!guest) return false;
  bool added = false;
  auto saved = edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    // A repeated run gets a newer document, in which the entry may exist by now; without the reset
    // the result of the earlier run would stand.
    added = false;
    if (read.state != OpenclawConfigRead::State::Ok) return false;
    // operator[] puts a null at "entries" when that is absent. The object test then answers false,
    // so the stray null is never written.
    json* entries = read.document.is_object() && read.document.contains("agents") && read.document["agents"].is_object()
                        ? &read.document["agents"]["entries"]
                        : nullptr;
    if (!entries || !entries->is_object()) return false;
    for (const auto& [key, value] : entries->items())
      if (lower(key) == *guest) return false;
    (*entries)[*guest] = guest_agent_entry(name, guest_workspace(home, agent_key));
    added = true;
    return true;
  });
  // Both are needed: `added` is also true when the write failed, and an edit that chose to write
  // nothing counts as a success too.
  return added && saved.has_value();
}

void remove_guest_agent(std::string_view agent_key) {
  const auto home = openclaw_home();
  const auto guest = guest_agent_key(agent_key);
  if (!guest) return;
  (void)edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    if (read.state != OpenclawConfigRead::State::Ok) return false;
    if (!read.document.is_object()) return false;
    auto agents = read.document.find("agents");
    if (agents == read.document.end() || !agents->is_object()) return false;
    auto entries = agents->find("entries");
    if (entries == agents->end() || !entries->is_object()) return false;
    auto held = entries->find(*guest);
    // The same test as elsewhere protects an agent of the user that happens to bear this id.
    if (held == entries->end() || guest_of(home, *guest, *held) != lower(agent_key)) return false;
    entries->erase(held);
    return true;
  });
  std::error_code ec;
  // Runs whatever the edit came to. A folder that does not exist is no error for remove_all, and
  // other failures are dropped with `ec`.
  fs::remove_all(guest_workspace(home, agent_key), ec);
}

// Empty when there are no guests and also when the file could not be used; a caller cannot tell
// the two apart.
std::vector<std::string> guest_agent_ids() {
  std::vector<std::string> ids;
  const auto home = openclaw_home();
  const auto config = load_openclaw_config_for_reading();
  const json* entries = config ? find_member(*config, {"agents", "entries"}) : nullptr;
  if (entries && entries->is_object())
    for (const auto& [key, entry] : entries->items())
      if (guest_of(home, key, entry)) ids.push_back(lower(key));
  return ids;
}

std::optional<std::string> program_guest_agent(const json& document, const fs::path& home, std::string_view agent_key) {
  const auto guest = guest_agent_key(agent_key);
  const json* entries = guest && document.is_object() ? find_member(document, {"agents", "entries"}) : nullptr;
  if (!entries || !entries->is_object()) return std::nullopt;
  // The empty name has no effect, as same_but_name takes it out of both sides.
  const json wanted = guest_agent_entry("", guest_workspace(home, agent_key));
  // Every entry the gateway may take for that id must be the program's.
  bool found = false;
  for (const auto& [key, entry] : entries->items()) {
    if (lower(key) != *guest) continue;
    // One mismatch refuses the id outright: with "sales-guest" in its proper form and
    // "Sales-Guest" altered, the answer is nothing, whichever comes first.
    if (guest_of(home, key, entry) != lower(agent_key) || !same_but_name(entry, wanted)) return std::nullopt;
    found = true;
  }
  return found ? guest : std::nullopt;
}

std::optional<std::string> program_guest_agent(std::string_view agent_key) {
  const auto config = load_openclaw_config_for_reading();
  return config ? program_guest_agent(*config, openclaw_home(), agent_key) : std::nullopt;
}

void ensure_guest_agents() {
  const auto home = openclaw_home();
  std::vector<std::pair<fs::path, std::vector<fs::path>>> copies;  // guest workspace, bot workspaces
  bool applied = false;
  auto saved = edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    copies.clear();
    applied = false;
    if (read.state != OpenclawConfigRead::State::Ok || !read.document.is_object()) return false;
    applied = apply_guest_agents(read.document, home);
    // Collected after apply_guest_agents, so guests it has just added are included, and also when
    // it changed nothing, so that an edited identity or soul still reaches its guest.
    if (const json* entries = find_member(read.document, {"agents", "entries"}); entries && entries->is_object())
      for (const auto& [key, entry] : entries->items())
        if (entry.is_object() && !guest_of(home, key, entry) && guest_agent_key(key))
          if (const json* guest = find_member(*entries, {*guest_agent_key(key)}); guest && guest_of(home, *guest_agent_key(key), *guest))
            copies.emplace_back(guest_workspace(home, key), bot_workspaces(home, key, entry));
    return applied;
  });
  // No copying after a failed edit: `copies` then describes a document that the file does not
  // hold.
  if (!saved) {
    log::warn(kGateway, "guest agents: openclaw.json not written: {}", saved.error());
    return;
  }
  if (applied) log::info(kGateway, "guest agents: openclaw.json holds a guest agent for every agent");
  for (const auto& [guest, bot_places] : copies) {
    // A failure costs only this agent its copies; the others are still served.
    if (auto made = create_private_dirs(guest); !made) {
      log::warn(kGateway, "guest agents: {} not made: {}", shown(guest), made.error());
      continue;
    }
    for (const char* file : kGuestFiles) {
      for (const auto& place : bot_places) {
        if (!exists_any(place / file)) continue;
        auto text = read_whole_file(place / file);
        // The first place that has the file decides, even when it cannot be read; a text from a
        // later place must not stand in for it.
        if (!text) break;
        if (read_file_or_empty(guest / file) != *text)
          if (auto written = atomic_write_text(guest / file, *text); !written)
            log::warn(kGateway, "guest agents: {} not written: {}", shown(guest / file), written.error());
        break;
      }
    }
  }
}

}  // namespace pelmar::gateway
