#include "support/real_gateway.hpp"

#include <csignal>
#include <optional>
#include <sstream>
#include <thread>

#include "gateway/supervisor.hpp"
#include "platform/child_process.hpp"
#include "platform/processes.hpp"
#include "support/temp_dir.hpp"

namespace pelmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Stat {
  pid_t parent = 0;
  pid_t session = 0;
  unsigned long long started = 0;  // ticks after boot; tells a reused pid apart
};

std::optional<Stat> stat_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  Stat found;
  pid_t group = 0;
  fields >> state >> found.parent >> group >> found.session;
  std::string skip;
  for (int field = 7; field < 22 && fields >> skip; ++field) {
  }
  fields >> found.started;
  return found;
}

// The gateway, the rest of its session and every process below it (its helpers start sessions
// of their own), each with its start time.
std::map<pid_t, unsigned long long> family(pid_t root) {
  std::map<pid_t, Stat> stats;
  for (const auto& process : platform::list_processes())
    if (auto stat = stat_of(process.pid)) stats[process.pid] = *stat;
  std::map<pid_t, unsigned long long> members;
  auto own = stats.find(root);
  if (own == stats.end()) return members;
  members[root] = own->second.started;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, stat] : stats)
      if (!members.contains(pid) && (stat.session == own->second.session || members.contains(stat.parent))) {
        members[pid] = stat.started;
        grew = true;
      }
  }
  return members;
}

void signal_all(const std::map<pid_t, unsigned long long>& members, int signal) {
  for (auto [pid, started] : members)
    if (auto now = stat_of(pid); now && now->started == started) (void)platform::kill_process(pid, signal);
}

bool any_alive(const std::map<pid_t, unsigned long long>& members) {
  for (auto [pid, started] : members)
    if (auto now = stat_of(pid); now && now->started == started) return true;
  return false;
}

}  // namespace

bool wait_gateway_port(bool answering, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (gateway::gateway_port_open() == answering) return true;
    std::this_thread::sleep_for(100ms);
  }
  return gateway::gateway_port_open() == answering;
}

std::map<std::string, std::string> offline_gateway_env() {
  return {{"OPENCLAW_NO_AUTO_UPDATE", "1"},
          {"npm_config_registry", "http://127.0.0.1:9/"},
          {"npm_config_offline", "true"},
          {"npm_config_update_notifier", "false"}};
}

RealGatewayProcess::RealGatewayProcess(const fs::path& runtime, const fs::path& home,
                                       std::map<std::string, std::string> extra_env)
    : home_(home) {
  extra_env["OPENCLAW_HOME"] = home.string();
  extra_env["HOME"] = home.string();
  auto started = platform::start_detached({
      .argv = {(runtime / "node" / "bin" / "node").string(), (runtime / "openclaw" / "openclaw.mjs").string(),
               "gateway", "run", "--allow-unconfigured"},
      .env = std::move(extra_env),
      .cwd = home,
      .output_file = log_path(),
  });
  if (started)
    pid_ = started->pid;
  else
    error_ = started.error();
}

RealGatewayProcess::~RealGatewayProcess() { stop(); }

std::string RealGatewayProcess::log() const { return read_file(log_path()); }

bool RealGatewayProcess::stop() {
  if (pid_ > 0) {
    auto members = family(pid_);
    signal_all(members, SIGTERM);
    for (auto end = std::chrono::steady_clock::now() + 20s;
         any_alive(members) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(100ms);
    // Helpers started while it shut down, and whatever ignored the first signal.
    for (auto& [pid, started] : family(pid_)) members.insert_or_assign(pid, started);
    signal_all(members, SIGKILL);
    pid_ = 0;
  }
  return wait_gateway_port(false, 10s);
}

}  // namespace pelmar::testing
