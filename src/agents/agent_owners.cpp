/*
 * Keeps this machine's record of which account and bot each agent is bound to, in one JSON file in
 * the app data folder. Nothing is cached: each query or change parses the file anew through
 * read_locked, and a change writes it back whole through write_locked, both with record_mutex
 * held. That mutex is not recursive, so code holding it must call read_locked and not
 * read_agent_owners. Ids are turned into lower-case keys before a lookup. A file that cannot be
 * read or has another shape fails the call instead of passing for an empty record.
 */
#include "agents/agent_owners.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "agents/agents.hpp"
#include "agents/command_support.hpp"
#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/strict_json.hpp"
#include "shell/app_data.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar::agents {
namespace {

using nlohmann::json;

// Read, change and write happen under one lock, so two commands never lose each other's change.
std::mutex& record_mutex() {
  // Made on first use, which the language guards against racing threads. It orders the threads of
  // this process only.
  static std::mutex mutex;
  return mutex;
}

std::string unreadable_text(std::string_view why) {
  return fmt::format("无法读取本机 agent 归属记录（{}）：{}", shown(agent_owners_path()), why);
}

Result<AgentOwners> read_locked() {
  auto text = read_whole_file(agent_owners_path());
  if (!text) {
    // Only a missing file means an empty record. Were other errors treated so, each agent would
    // look free, and the next write would replace the records that could not be read.
    if (text.error() == ENOENT) return AgentOwners{};
    return fail(unreadable_text(os_error_text(text.error())));
  }
  auto document = parse_strict_json(*text);
  if (!document) return fail(unreadable_text(document.error()));
  auto shape = [] { return fail(unreadable_text("不是 agent 归属记录")); };
  // Extra members are refused, not ignored: write_locked rebuilds the file from AgentOwners, so
  // anything else in it would be lost at the next change.
  if (!document->is_object() || document->size() != 1 || !document->contains("agents")) return shape();
  const json& agents = (*document)["agents"];
  if (!agents.is_object()) return shape();
  AgentOwners owners;
  for (const auto& [id, entry] : agents.items()) {
    // Lookups use lower-case keys, so a key such as "Alice" would never be found and its agent
    // would look free.
    if (id.empty() || id != lowercase_ascii(id) || !entry.is_object()) return shape();
    const auto account = entry.find("account");
    const auto bot = entry.find("bot");
    if (account == entry.end() || !account->is_string() || account->get<std::string>().empty()) return shape();
    // The bot may be an empty string, unlike the account, but it must be there. The size check
    // then rules out a third member.
    if (bot == entry.end() || !bot->is_string() || entry.size() != 2) return shape();
    owners[id] = AgentOwner{account->get<std::string>(), bot->get<std::string>()};
  }
  return owners;
}

Status write_locked(const AgentOwners& owners) {
  json agents = json::object();
  for (const auto& [id, owner] : owners) agents[id] = json{{"account", owner.account}, {"bot", owner.bot}};
  if (auto made = create_private_dirs(app_data_dir()); !made)
    return fail(fmt::format("无法保存本机 agent 归属记录：{}", made.error()));
  if (auto written = atomic_write_json(agent_owners_path(), json{{"agents", std::move(agents)}}); !written)
    return fail(fmt::format("无法保存本机 agent 归属记录：{}", written.error()));
  return {};
}

// The record's key of an agent id as the page or the gateway writes it.
std::string key_of(std::string_view agent_id) {
  std::string id(agent_id);
  // Drops the 9 characters of "openclaw/", so "openclaw/Alice" ends as "alice".
  if (id.starts_with("openclaw/")) id.erase(0, 9);
  // An id that does not validate is lower-cased as it is instead of failing, so lookups get a key
  // in any case; code that stores a key must validate it.
  auto valid = validate_agent_id(id);
  return lowercase_ascii(valid ? *valid : id);
}

}  // namespace

std::filesystem::path agent_owners_path() { return app_data_dir() / "agents.owners.json"; }

Result<AgentOwners> read_agent_owners() {
  std::lock_guard lock(record_mutex());
  return read_locked();
}

std::string agent_owned_elsewhere_text(std::string_view agent_id) {
  return fmt::format("agent {} 已绑定到其他账号的机器人，当前账号不能绑定、重置或删除它", agent_id);
}

bool held_by_another(const AgentOwners& owners, std::string_view agent_id, std::string_view account) {
  auto it = owners.find(key_of(agent_id));
  return it != owners.end() && it->second.account != account;
}

Result<std::string> canonical_agent_id(std::string_view agent_id) {
  auto valid = validate_agent_id(agent_id);
  if (!valid) return fail(std::move(valid).error());
  return lowercase_ascii(std::move(*valid));
}

Result<std::optional<AgentOwner>> agent_owner(std::string_view agent_id) {
  auto id = canonical_agent_id(agent_id);
  if (!id) return fail(std::move(id).error());
  auto owners = read_agent_owners();
  if (!owners) return fail(owners.error());
  auto it = owners->find(*id);
  if (it == owners->end()) return std::optional<AgentOwner>{};
  return std::optional<AgentOwner>(it->second);
}

Result<std::string> agent_of_account(std::string_view agent_id, std::string_view account) {
  auto id = canonical_agent_id(agent_id);
  if (!id) return fail(std::move(id).error());
  auto owners = read_agent_owners();
  if (!owners) return fail(owners.error());
  if (held_by_another(*owners, *id, account)) return fail(agent_owned_elsewhere_text(*id));
  return id;
}

Status claim_agent(std::string_view agent_id, std::string_view account, std::string_view bot) {
  // Takes off the same prefix as key_of, but an invalid id is refused here, because the key is
  // about to be stored.
  auto valid = canonical_agent_id(agent_id.starts_with("openclaw/") ? agent_id.substr(9) : agent_id);
  if (!valid) return fail(std::move(valid).error());
  // read_locked rejects a record with an empty account, so storing one would make the whole file
  // unreadable for later calls.
  if (account.empty()) return fail("未登录，无法绑定 agent");
  // Held from the read to the write, so no other claim, release or sync can change the record in
  // between.
  std::lock_guard lock(record_mutex());
  auto owners = read_locked();
  if (!owners) return fail(owners.error());
  const std::string& key = *valid;
  auto it = owners->find(key);
  if (it != owners->end() && it->second.account != account) return fail(agent_owned_elsewhere_text(key));
  // The same bot again needs no write. Another bot of the same account goes on and replaces the
  // old one.
  if (it != owners->end() && it->second.bot == bot) return {};
  (*owners)[key] = AgentOwner{std::string(account), std::string(bot)};
  if (auto written = write_locked(*owners); !written) return written;
  log::info(log::kGateway, "agent {} recorded as bound on this machine", key);
  return {};
}

Status release_agent(std::string_view agent_id, std::string_view account) {
  std::lock_guard lock(record_mutex());
  auto owners = read_locked();
  if (!owners) return fail(owners.error());
  auto it = owners->find(key_of(agent_id));
  // An agent without a record counts as released, so a second release succeeds and writes nothing.
  if (it == owners->end()) return {};
  if (it->second.account != account) return fail(agent_owned_elsewhere_text(agent_id));
  owners->erase(it);
  return write_locked(*owners);
}

Result<std::vector<std::string>> sync_agent_owners(std::string_view account, const std::vector<AgentBinding>& bindings) {
  if (account.empty()) return fail("未登录，无法同步 agent 绑定");
  std::lock_guard lock(record_mutex());
  auto owners = read_locked();
  if (!owners) return fail(owners.error());
  // The changes go into a copy, so that it can be compared with the record as read and an
  // unchanged file is left alone.
  AgentOwners next = *owners;
  std::set<std::string> listed;
  std::vector<std::string> elsewhere;
  for (const auto& binding : bindings) {
    const std::string key = key_of(binding.agent_id);
    // An id that cannot be a key is passed over: it is neither recorded nor reported as held
    // elsewhere.
    if (key.empty() || !validate_agent_id(key)) continue;
    listed.insert(key);
    auto it = next.find(key);
    if (it != next.end() && it->second.account != account) {
      // Reported as the caller wrote it, not as the key; an agent listed twice is reported twice.
      elsewhere.push_back(binding.agent_id);
      continue;
    }
    // If two bindings lead to one key, such as "Alice" and "alice", the later one's bot is kept.
    next[key] = AgentOwner{std::string(account), binding.bot};
  }
  // If the account has alice and bob and only alice is listed, bob is released, while another
  // account's carol stays. An empty list releases all of the account's records.
  std::erase_if(next, [&](const auto& entry) { return entry.second.account == account && !listed.contains(entry.first); });
  // The sizes must be compared first: std::equal gets no end for the second range and would run
  // past a shorter one. Both maps are sorted by key, so equal records line up pair by pair.
  if (next.size() != owners->size() ||
      !std::equal(next.begin(), next.end(), owners->begin(), [](const auto& a, const auto& b) {
        return a.first == b.first && a.second.account == b.second.account && a.second.bot == b.second.bot;
      })) {
    if (auto written = write_locked(next); !written) return fail(written.error());
  }
  return elsewhere;
}

}  // namespace pelmar::agents
