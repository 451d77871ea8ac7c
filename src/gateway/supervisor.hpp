#pragma once
// Keeps the bundled gateway running on 127.0.0.1:18789. Blocking calls: run them off the main
// thread. Nothing is reported to the caller; whether the gateway listens shows in the port.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace pelmar::gateway {

inline constexpr unsigned short kGatewayPort = 18789;

// Removes legacy installs, then, unless our own gateway already holds the port, replaces any
// other holder, writes the configuration defaults, runs the one-time upgrade and starts the
// bundled gateway detached, its output appended to <app data>/logs/gateway.log.
void ensure_gateway_running();

// Kills every process that holds local TCP port 18789, logging each kill.
void stop_gateway_process();

// The steps of ensure_gateway_running, public for tests.
void cleanup_legacy_gateway();
void ensure_exec_full_access();
void ensure_compaction_defaults();

// The pure edits of the two configuration steps; true when something was set.
bool apply_exec_full_access(nlohmann::json& document);
bool apply_compaction_defaults(nlohmann::json& document);

// True when a TCP connection to 127.0.0.1:<port> succeeds (it is closed at once).
bool gateway_port_open(unsigned short port = kGatewayPort);

// Whether the process is our bundled gateway: its executable, resolved, lies inside the
// resolved runtime folder or is the resolved bundled node.
bool is_bundled_gateway_process(pid_t pid, const std::filesystem::path& runtime_dir);

}  // namespace pelmar::gateway
