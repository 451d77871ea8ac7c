#pragma once
// Where the gateway keeps its state, where our bundled runtime lies, and how its command-line
// program is found and started. Nothing is cached: every call looks again.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace pelmar::gateway {

// <OPENCLAW_HOME>/.openclaw when the variable holds something besides white space, else
// <profile>/.openclaw, else the literal relative path "~/.openclaw". Creates nothing.
std::filesystem::path openclaw_home();

// <executable dir>/runtime when it is a directory.
std::optional<std::filesystem::path> local_runtime_dir();
// <runtime>/node/bin/node when it is a regular file.
std::optional<std::filesystem::path> local_node_path();
// <runtime>/openclaw/openclaw.mjs, the gateway's entry script (whether or not it exists).
std::filesystem::path gateway_entry_script(const std::filesystem::path& runtime_dir);
// <runtime>/bin/openclaw, the command-line shim (whether or not it exists).
std::filesystem::path local_cli_shim(const std::filesystem::path& runtime_dir);

// gateway.auth.token of openclaw.json when it is a JSON string, else "". Never fails.
std::string read_gateway_token();

// PATH, HOME and NODE_PATH to add to the inherited environment of the command-line program.
std::map<std::string, std::string> openclaw_child_env(const std::filesystem::path& program);

// The gateway's command-line program: the bundled shim, the search path, shells, the usual
// install folders and version managers, in that order. Logs what it finds, or a warning.
std::optional<std::filesystem::path> find_openclaw_cli();

}  // namespace pelmar::gateway
