#pragma once
// Keeps the bundled gateway running on 127.0.0.1:18789. Blocking calls: run them off the main
// thread. Nothing is reported to the caller; whether the gateway listens shows in the port.
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "gateway/gateway_client.hpp"
#include "platform/child_process.hpp"

namespace pelmar::gateway {

inline constexpr unsigned short kGatewayPort = 18789;
// The output limit the start writes into every model entry of openclaw.json.
inline constexpr int kModelMaxTokens = 98304;

// Removes legacy installs (once per run), then, unless our own gateway already holds the port or
// is still starting, replaces any other holder, writes the configuration defaults, runs the
// one-time upgrade and starts the bundled gateway, its output appended to
// <app data>/logs/gateway.log. Concurrent calls run one after the other, so a call that arrives
// during a start joins it instead of starting a second gateway.
void ensure_gateway_running();

// Looks at the launched gateway: one that abandoned its start (its configuration changed while
// it started) is started again; one that refused to start gives the reason.
GatewayStartWatch check_gateway_start();

// The launched gateway has answered a handshake; it is no longer starting.
void note_gateway_serving();

// For a configuration change made without a connection: a launched gateway that is still
// starting is let finish its start, and started again at once if it abandons it over the new
// file (it is not ended: what it holds would refuse the next starts); with nothing listening the
// gateway is started. A serving gateway reloads its file itself.
void restart_gateway_unless_serving();

// What the end of a gateway start means, read from its exit and what it wrote to gateway.log.
struct GatewayStartEnd {
  enum class Kind {
    Handover,        // exited 0, as when it restarts itself into a new process
    Abandoned,       // refused to report ready because its inputs changed during the start
    InvalidConfig,   // refused its configuration file
    Failed,          // any other refusal or crash
  } kind = Kind::Failed;
  std::string message;  // the gateway's own last words, for the failure text
};
GatewayStartEnd classify_gateway_end(const platform::ChildExit& end, std::string_view output);

// The failure text of a start that ended. `issues` is what the gateway's configuration check
// reported for an invalid file (path: message, ...), empty when it said nothing more.
std::string gateway_start_failure_text(const GatewayStartEnd& end, const platform::ChildExit& exit,
                                       std::string_view issues);

// The issues of a `config validate --json` answer, as "path: message" joined by "; ".
std::string config_issues_text(std::string_view validate_output);

// The argument list that starts the gateway: node without its SIGUSR1 inspector, the entry
// script, and "gateway run --allow-unconfigured".
std::vector<std::string> gateway_command(const std::filesystem::path& node, const std::filesystem::path& script);

// What the gateway's process finds in its environment besides ours: `temp_dir` as TMPDIR, and
// file watchers that poll.
std::map<std::string, std::string> gateway_environment(const std::filesystem::path& temp_dir);

// On a home with no gateway token yet, what the gateway needs to start at all (local mode, a
// token, the loopback address). True when something was set.
bool apply_first_run_gateway_settings(nlohmann::json& document, const std::string& token);

// Kills every process that holds local TCP port 18789, logging each kill.
void stop_gateway_process();

// The steps of ensure_gateway_running, public for tests.
void cleanup_legacy_gateway();
void ensure_exec_full_access();
void ensure_compaction_defaults();
void ensure_first_run_gateway_settings();

// The pure edits of the two configuration steps; true when something was set.
bool apply_exec_full_access(nlohmann::json& document);
bool apply_compaction_defaults(nlohmann::json& document);

// True when a TCP connection to 127.0.0.1:<port> succeeds (it is closed at once).
bool gateway_port_open(unsigned short port = kGatewayPort);

// Whether the process is our bundled gateway: its executable, resolved, lies inside the
// resolved runtime folder or is the resolved bundled node.
bool is_bundled_gateway_process(pid_t pid, const std::filesystem::path& runtime_dir);

}  // namespace pelmar::gateway
