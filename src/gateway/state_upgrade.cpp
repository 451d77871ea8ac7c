/*
 * Moves an existing gateway home to a newer state layout, guarded by a marker file in the app data
 * folder. The upgrade edits openclaw.json, imports the session list of each agent, drops one
 * database column per agent and finally runs the gateway's own repair command. Only a zero exit of
 * that last command leads to the marker, so a run that stops short is repeated in full and each
 * step has to bear being run again. The agent registry written to the configuration is derived
 * from the folders on disk, not from what the configuration held.
 */
#include "gateway/state_upgrade.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/child_process.hpp"
#include "shell/app_data.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;
using log::kGateway;

// With `node -e`, process.argv[1] is the first argument after the script, here the database path.
// Dropping a column that is already gone throws, and the catch turns that into a "skip" line, so a
// repeated run does no harm.
const char* const kSchemaFixScript =
    "const { DatabaseSync } = require('node:sqlite');\n"
    "try { const db = new DatabaseSync(process.argv[1]); db.exec('PRAGMA busy_timeout = 15000;'); "
    "db.exec('ALTER TABLE session_pending_inputs DROP COLUMN consumed_event_id'); "
    "console.log('dropped consumed_event_id'); db.close(); }\n"
    "catch (e) { console.log('skip: ' + e.message); }";

namespace {

fs::path agent_db(const fs::path& home, const std::string& id) {
  return home / "agents" / id / "agent" / "openclaw-agent.sqlite";
}

// Readable entries of <home>/agents in listing order, with names that are valid UTF-8.
template <class F>
void for_each_agent_entry(const fs::path& home, F&& f) {
  // A missing agents folder sets `ec` and the loop body never runs; an error while advancing ends
  // the listing early without being reported.
  std::error_code ec;
  fs::directory_iterator it(home / "agents", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // Names end up as JSON strings, and nlohmann's dump() throws by default on invalid UTF-8.
    if (!is_valid_utf8(name)) continue;
    f(*it, name);
  }
}

// Covers five Unicode blocks of combining marks; marks that belong to a single script and lie
// outside these ranges are kept.
bool is_combining_mark(char32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

// A copy of an agent's session list beside it: sessions.json.bak, else the first free
// sessions.json.bak.N, so an earlier backup is never replaced. A backup that already holds the
// same bytes is taken as the copy, so repeated failed imports do not pile up copies.
std::optional<fs::path> back_up_session_list(const fs::path& sessions) {
  const auto text = read_whole_file(sessions);
  if (!text) return std::nullopt;
  // If .bak holds other bytes and .bak.1 holds the same ones, .bak.1 is returned and nothing is
  // written. A failed copy ends the search instead of trying the next number.
  for (int n = 0; n < 1000; ++n) {
    fs::path backup = sessions;
    backup += n == 0 ? std::string(".bak") : fmt::format(".bak.{}", n);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    if (fs::exists(fs::symlink_status(backup, ec))) {
      if (auto held = read_whole_file(backup); held && *held == *text) return backup;
      continue;
    }
    if (!atomic_copy_file(sessions, backup)) return std::nullopt;
    return backup;
  }
  return std::nullopt;
}

std::u32string strip_combining_marks(std::string_view text) {
  std::u32string out = utf8_code_points(text);
  std::erase_if(out, is_combining_mark);
  return out;
}

// Only A to Z change ('A' is 65, 65 + 32 = 97 is 'a'); other letters pass through as they are.
std::string lowercase_ascii_chars(std::u32string chars) {
  std::string out;
  for (char32_t c : chars) append_utf8(out, c >= U'A' && c <= U'Z' ? c + 32 : c);
  return out;
}

// "Main" and "main" both fold to "main", as does "main" with a combining accent after a letter.
std::string fold_agent_id(std::string_view name) { return lowercase_ascii_chars(strip_combining_marks(name)); }

// Keeps one folder per folded id, but the registry's keys are the folder names as spelled; the
// folded form only detects duplicates. Directory order is unspecified, so between duplicates that
// both have a database, or both lack one, whichever is listed first stays.
nlohmann::json build_agent_registry(const fs::path& home) {
  nlohmann::json registry = nlohmann::json::object();
  std::map<std::string, std::string> holder_of;  // folded id -> folder name
  for_each_agent_entry(home, [&](const fs::directory_entry& entry, const std::string& name) {
    std::error_code ec;
    if (!entry.is_directory(ec)) return;
    const auto folded = fold_agent_id(name);
    const bool has_db = exists_any(agent_db(home, name));
    if (auto it = holder_of.find(folded); it != holder_of.end()) {
      // A copy, because it->second is overwritten below while the log still needs the old name.
      const auto kept = it->second;
      // The later folder wins only if it alone has a database: with "Bob" listed first without one
      // and "bob" having one, "Bob" is erased and "bob" registered.
      if (exists_any(agent_db(home, kept)) || !has_db) {
        log::warn(kGateway, "ensure_openclaw_v81_upgrade: 跳过重复 agent 目录 '{}'（与 '{}' 折叠后同 id）", name, kept);
        return;
      }
      registry.erase(kept);
      it->second = name;
      log::info(kGateway, "ensure_openclaw_v81_upgrade: 重复目录替换 {} → {}", kept, name);
    } else {
      holder_of.emplace(folded, name);
    }
    if (name == "main") {
      registry[name] = nlohmann::json::object();
    } else {
      registry[name] = {{"agentDir", shown(home / "agents" / name / "agent")},
                        {"name", name},
                        {"workspace", shown(home / "workspace" / name)}};
    }
  });
  // The default systemAgent set in apply_legacy_config_edits names "main", so that entry is
  // present even when no such folder was registered.
  if (!registry.contains("main")) registry["main"] = nlohmann::json::object();
  return registry;
}

// Returns whether `doc` was changed. A document without an "agents" object gets none: only the
// "meta" cleanup applies to it.
bool apply_legacy_config_edits(nlohmann::json& doc, const fs::path& home) {
  if (!doc.is_object() || doc.empty()) return false;
  bool changed = false;
  if (auto meta = doc.find("meta"); meta != doc.end() && meta->is_object()) {
    changed |= meta->erase("lastTouchedAt") > 0;
    changed |= meta->erase("lastTouchedVersion") > 0;
    // This also removes a "meta" that was already empty, and counts it as a change.
    if (meta->empty()) {
      doc.erase("meta");
      changed = true;
      if (doc.empty()) return changed;
    }
  }
  if (auto agents = doc.find("agents"); agents != doc.end() && agents->is_object()) {
    if (auto defaults = agents->find("defaults"); defaults != agents->end() && defaults->is_object()) {
      if (auto compaction = defaults->find("compaction"); compaction != defaults->end() && compaction->is_object())
        changed |= compaction->erase("reserveTokensFloor") > 0;
    }
  }
  auto agents = doc.find("agents");
  if (agents == doc.end() || !agents->is_object()) return changed;
  if (!agents->contains("ownership")) {
    (*agents)["ownership"] = "explicit";
    changed = true;
  }
  if (auto defaults = agents->find("defaults");
      defaults != agents->end() && defaults->is_object() && !defaults->contains("systemAgent")) {
    (*defaults)["systemAgent"] = {{"agentId", "main"}};
    changed = true;
  }
  auto registry = build_agent_registry(home);
  // Compared by value, so a second run over the same folders changes nothing. On a difference the
  // entries are replaced whole, including fields added to them by hand, and the "list" member goes
  // with them.
  if (auto entries = agents->find("entries"); entries == agents->end() || *entries != registry) {
    agents->erase("list");
    (*agents)["entries"] = std::move(registry);
    changed = true;
  }
  return changed;
}

void ensure_openclaw_v81_upgrade(const fs::path& node_path, const fs::path& script_path,
                                 const UpgradeTimeLimits& limits) {
  const auto data = app_data_dir();
  const auto marker = data / "v81_upgrade_done";
  if (exists_any(marker)) return;
  const auto home = openclaw_home();

  {
    bool cleaned = false;
    (void)edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
      // Only a configuration that was read as Ok is edited; in other states the document is left
      // alone.
      cleaned = read.state == OpenclawConfigRead::State::Ok && apply_legacy_config_edits(read.document, home);
      return cleaned;
    });
    if (cleaned) log::info(kGateway, "ensure_openclaw_v81_upgrade: cleaned legacy openclaw.json fields");
  }

  const auto node = node_path.string(), script = script_path.string();
  for_each_agent_entry(home, [&](const fs::directory_entry& entry, const std::string& name) {
    const auto sessions = entry.path() / "sessions" / "sessions.json";
    if (!exists_any(sessions)) return;
    log::info(kGateway, "ensure_openclaw_v81_upgrade: migrating sessions for agent {}", name);
    auto import = platform::run_child(
        {.argv = {node, script, "doctor", "--session-sqlite", "import", "--session-sqlite-agent", name},
         .timeout = limits.session_import});
    if (import && import->timed_out)
      log::warn(kGateway, "ensure_openclaw_v81_upgrade: session import for {} timed out after {} ms", name,
                limits.session_import.count());
    // Success is judged by the list being gone, not by the exit code. An import that leaves it
    // behind, for whatever reason, is logged and the loop goes on to the next agent.
    if (exists_any(sessions)) {
      // The list stays where the gateway reads it; the copy only guards it.
      const auto backup = back_up_session_list(sessions);
      log::warn(kGateway, "ensure_openclaw_v81_upgrade: session migration incomplete for {}, sessions.json kept, copy {}",
                name, backup ? shown(*backup) : std::string("not made"));
    }
  });

  // A separate pass after all imports, so a database that first appears during them is covered
  // too.
  for_each_agent_entry(home, [&](const fs::directory_entry& entry, const std::string& name) {
    const auto db = entry.path() / "agent" / "openclaw-agent.sqlite";
    if (!exists_any(db)) return;
    auto fix = platform::run_child({.argv = {node, "-e", kSchemaFixScript, shown(db)}, .timeout = limits.schema_fix});
    if (fix && fix->timed_out)
      log::warn(kGateway, "ensure_openclaw_v81_upgrade: schema fix for {} timed out after {} ms", name,
                limits.schema_fix.count());
  });

  auto repair = platform::run_child({.argv = {node, script, "doctor", "--fix"}, .timeout = limits.repair});
  if (!repair) {
    log::warn(kGateway, "ensure_openclaw_v81_upgrade: doctor --fix failed: {}", repair.error());
    return;
  }
  if (repair->timed_out) {
    log::warn(kGateway, "ensure_openclaw_v81_upgrade: doctor --fix timed out after {} ms", limits.repair.count());
    return;
  }
  // The marker hangs on this command alone: failed imports or column drops above do not hold it
  // back, and once it exists they are not tried again here.
  if (repair->exit_code != 0) {
    const auto status = repair->term_signal != 0 ? fmt::format("signal: {}", repair->term_signal)
                                                 : fmt::format("exit code: {}", repair->exit_code);
    log::warn(kGateway, "ensure_openclaw_v81_upgrade: doctor --fix exit {}: {}", status,
              std::string(utf8_first_chars(utf8_lossy(repair->stderr_bytes), 200)));
    return;
  }
  log::info(kGateway, "ensure_openclaw_v81_upgrade: doctor --fix completed");
  mark_openclaw_v81_upgrade_done();
}

void mark_openclaw_v81_upgrade_done() {
  const auto data = app_data_dir();
  // The data folder may not exist yet on a first start; without it the marker could never be kept.
  (void)create_private_dirs(data);
  // The upgrade checks only that this file exists, so a failed write that leaves it empty still
  // counts as done. If it cannot be created, the next start runs the upgrade again.
  const int fd = ::open((data / "v81_upgrade_done").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, "v81", 3);
    (void)ignored;
    ::close(fd);
  }
}

}  // namespace pelmar::gateway
