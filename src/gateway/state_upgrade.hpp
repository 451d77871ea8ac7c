#pragma once
// The one-time upgrade of the gateway's stored state, run before the gateway is started until
// its "doctor --fix" has succeeded once (then the marker <app data>/v81_upgrade_done stops it).
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar::gateway {

// How long each command-line run of the upgrade may take before it is killed: a hung run must
// not hold up the gateway's start (and so every connect) for ever.
struct UpgradeTimeLimits {
  std::chrono::milliseconds session_import{120'000};
  std::chrono::milliseconds schema_fix{30'000};
  std::chrono::milliseconds repair{180'000};
};

void ensure_openclaw_v81_upgrade(const std::filesystem::path& node_path, const std::filesystem::path& script_path,
                                 const UpgradeTimeLimits& limits = {});
// Writes the marker: for a gateway home that holds no state of an older gateway to upgrade.
void mark_openclaw_v81_upgrade_done();

// The agent id fold: combining marks out, then ASCII capitals lowered. Input is UTF-8.
std::u32string strip_combining_marks(std::string_view text);
std::string lowercase_ascii_chars(std::u32string chars);
std::string fold_agent_id(std::string_view name);

// The agent registry built from the folders of <home>/agents, keyed by folder name, always
// with "main". Duplicate folders (same folded id) are resolved and logged.
nlohmann::json build_agent_registry(const std::filesystem::path& home);

// A copy of an agent's session list (sessions.json) beside it: the first free sessions.json.bak
// or sessions.json.bak.N, or one that already holds the same bytes; nothing when it cannot be made.
std::optional<std::filesystem::path> back_up_session_list(const std::filesystem::path& sessions);

// The openclaw.json edits of the upgrade on a document; true when something changed.
bool apply_legacy_config_edits(nlohmann::json& document, const std::filesystem::path& home);

// The node script that drops the obsolete column of an agent database.
extern const char* const kSchemaFixScript;

}  // namespace pelmar::gateway
