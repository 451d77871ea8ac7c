/*
 * Starts the runtime's gateway as a detached process and later finds and stops all that belongs to
 * it. Since it is detached and may restart under another pid, its processes are found by scanning
 * the process table, and each is remembered with its start time so that a reused pid isn't
 * signalled. Whether the gateway is up or down is judged by its port alone, which is why stopping
 * ends with one more scan and kill.
 */
#include "support/real_gateway.hpp"

#include "gateway/supervisor.hpp"
#include "platform/child_process.hpp"
#include "platform/processes.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace pelmar::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Stat {
  pid_t parent = 0;
  pid_t session = 0;
  unsigned long long started = 0;  // ticks after boot; tells a reused pid apart
};

// The program name stands in parentheses and may itself hold spaces or parentheses, so fields are
// counted from the last ')'. A process that has ended reads as an empty file and gives nothing.
std::optional<Stat> stat_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  Stat found;
  pid_t group = 0;
  fields >> state >> found.parent >> group >> found.session;
  std::string skip;
  // Session was field 6; dropping fields 7 to 21 leaves the start time, field 22, as the next one.
  for (int field = 7; field < 22 && fields >> skip; ++field) {
  }
  fields >> found.started;
  return found;
}

// The gateway, the rest of its session, every process below it (its helpers start sessions of
// their own) and every process running the runtime's programs (a gateway that restarted itself).
std::map<pid_t, unsigned long long> gateway_processes(pid_t gateway) {
  std::map<pid_t, Stat> stats;
  for (const auto& process : platform::list_processes())
    if (auto stat = stat_of(process.pid)) stats[process.pid] = *stat;
  std::map<pid_t, unsigned long long> members;
  const fs::path runtime = gateway_runtime_dir();
  for (const auto& [pid, stat] : stats)
    if (gateway::is_bundled_gateway_process(pid, runtime)) members[pid] = stat.started;
  // The gateway itself may be gone already; then its session is unknown and only the runtime's
  // processes and their descendants are collected.
  auto own = stats.find(gateway);
  if (own != stats.end()) members[gateway] = own->second.started;
  // Repeated until a pass adds nothing, because the map runs in pid order: a child with pid 40 is
  // looked at before its parent 900 and joins only in the next pass.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, stat] : stats)
      if (!members.contains(pid) &&
          ((own != stats.end() && stat.session == own->second.session) || members.contains(stat.parent))) {
        members[pid] = stat.started;
        grew = true;
      }
  }
  return members;
}

void signal_all(const std::map<pid_t, unsigned long long>& members, int signal) {
  // The start time is read again right before the signal, as the process may have ended since the
  // scan and its pid gone to another.
  for (auto [pid, started] : members)
    if (auto now = stat_of(pid); now && now->started == started) (void)platform::kill_process(pid, signal);
}

}  // namespace

fs::path gateway_runtime_dir() { return PELMAR_RUNTIME_DIR; }

bool gateway_runtime_present() {
  const fs::path runtime = gateway_runtime_dir();
  return fs::exists(runtime / "node" / "bin" / "node") && fs::exists(runtime / "openclaw" / "openclaw.mjs");
}

nlohmann::json loopback_gateway_config(const std::string& token) {
  return {{"gateway",
           {{"auth", {{"mode", "token"}, {"token", token}}},
            {"bind", "loopback"},
            {"mode", "local"},
            {"port", gateway::kGatewayPort}}},
          {"models", {{"catalogRefresh", {{"enabled", false}}}}},
          {"update", {{"checkOnStart", false}}}};
}

bool wait_gateway_port(bool answering, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (gateway::gateway_port_open() == answering) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last look, as the port may have changed during the final sleep; with a limit of zero it is
  // the only one.
  return gateway::gateway_port_open() == answering;
}

std::map<std::string, std::string> offline_gateway_env() {
  return {{"OPENCLAW_NO_AUTO_UPDATE", "1"},
          {"npm_config_registry", "http://127.0.0.1:9/"},
          {"npm_config_offline", "true"},
          {"npm_config_update_notifier", "false"}};
}

RunningGateway::RunningGateway(const fs::path& home, const fs::path& user_home, const fs::path& log_file)
    : log_file_(log_file) {
  const fs::path runtime = gateway_runtime_dir();
  // merge() keeps keys that are already there, so the offline settings win over the program's own;
  // the two assignments after it overwrite whatever was merged.
  std::map<std::string, std::string> env = offline_gateway_env();
  // As the program starts it; the shared temporary folder keeps Node's compile cache warm.
  env.merge(gateway::gateway_environment(fs::temp_directory_path()));
  env["OPENCLAW_HOME"] = home.string();
  env["HOME"] = user_home.string();
  auto started = platform::start_detached({
      .argv = {(runtime / "node" / "bin" / "node").string(), (runtime / "openclaw" / "openclaw.mjs").string(),
               "gateway", "run", "--allow-unconfigured"},
      .env = std::move(env),
      .cwd = home,
      .output_file = log_file,
  });
  if (started)
    pid_ = started->pid;
  else
    error_ = started.error();
}

RunningGateway::~RunningGateway() {
  if (pid_ <= 0) return;
  // The processes are scanned afresh for each signal, since the set can change while waiting.
  // SIGTERM gets 5 seconds to free the port before SIGKILL follows.
  signal_all(gateway_processes(pid_), SIGTERM);
  if (!wait_gateway_port(false, 5s)) signal_all(gateway_processes(pid_), SIGKILL);
  wait_gateway_port(false, 10s);
  signal_all(gateway_processes(pid_), SIGKILL);  // helpers that outlived it
}

// A failed start skips the wait. `why` then gets the start error, otherwise the gateway's log so
// far.
bool RunningGateway::wait_listening(std::chrono::milliseconds limit, std::string* why) const {
  if (pid_ > 0 && wait_gateway_port(true, limit)) return true;
  if (why) *why = error_.empty() ? read_file(log_file_) : error_;
  return false;
}

}  // namespace pelmar::testing
