#include "gateway/supervisor.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "gateway/gateway_launch.hpp"
#include "gateway/gateway_port_owner.hpp"
#include "gateway/gateway_readiness.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/child_process.hpp"
#include "platform/port_holders.hpp"
#include "platform/processes.hpp"
#include "common/crash_log.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;
using log::kGateway;

namespace {

// The process runs as this user.
bool owned_by_us(pid_t pid) {
  struct stat info {};
  return ::stat(fmt::format("/proc/{}", pid).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

// The resolved places a bundled gateway's executable can be: inside the runtime folder, or the
// bundled node itself (the build lays out runtime/node as a link into the npm project, so the
// running node resolves outside the runtime folder).
struct BundledPlaces {
  fs::path runtime, node;

  explicit BundledPlaces(const fs::path& runtime_dir) {
    std::error_code ec;
    runtime = fs::canonical(runtime_dir, ec);
    if (ec) runtime.clear();
    node = fs::canonical(runtime_dir / "node" / "bin" / "node", ec);
    if (ec) node.clear();
  }

  bool is_ours(pid_t pid) const {
    if (runtime.empty()) return false;
    // The kernel gives the link's target resolved already; a replaced file reads "... (deleted)".
    std::error_code ec;
    const auto exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
    if (ec || exe.empty() || exe.native().ends_with(" (deleted)")) return false;
    return lies_inside(exe, runtime) || (!node.empty() && exe == node);
  }
};

}  // namespace

bool gateway_port_open(unsigned short port) { return platform::tcp_port_accepts("127.0.0.1", port); }

bool is_bundled_gateway_process(pid_t pid, const fs::path& runtime_dir) { return BundledPlaces(runtime_dir).is_ours(pid); }

void stop_gateway_process() {
  std::vector<std::string> pids;
  // Another user's program is never ours to end, not even when we could (as root).
  for (pid_t pid : platform::tcp_port_holders(kGatewayPort, owned_by_us)) pids.push_back(std::to_string(pid));
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  for (const auto& text : pids) {
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    if (auto killed = platform::kill_process(pid, SIGKILL); !killed) {
      log::warn(kGateway, "stop_gateway_process: {}", killed.error());
      continue;
    }
    log::info(kGateway, "stop_gateway_process: kill -9 {}", text);
  }
}

namespace {

// Once per run and gateway home: what the clean-up removes does not come back while we run.
void cleanup_legacy_gateway_once() {
  static std::mutex mutex;
  static std::set<fs::path> done;
  std::lock_guard lock(mutex);
  if (done.insert(openclaw_home()).second) cleanup_legacy_gateway();
}

constexpr int kMaxAbandonedRestarts = 3;

// A start abandoned over a changed configuration is started again, a few times per connect
// road. Caller holds launch_mutex, and has taken the end.
bool start_again_after_abandon(Launch& state, const GatewayStartEnd& end) {
  if (state.abandoned_restarts >= kMaxAbandonedRestarts) return false;
  ++state.abandoned_restarts;
  state.pid = 0;
  log::info(kGateway, "ensure_gateway_running: the gateway abandoned its start ({}); starting it again", end.message);
  start_gateway(state);
  return true;
}

// How long a configuration change follows a start: the connect's own wait for a start.
constexpr std::chrono::minutes kFollowStartLimit{3};

// After a configuration change during start `count`: the gateway is let finish its start. It
// either abandons it over the changed file, having released what it holds (its state database
// leases; ended from outside it keeps them for minutes, and the next starts are refused), and is
// started again at once; or it becomes ready and applies the file from its watcher. Any other
// end is left for check_gateway_start to report.
void follow_start(std::uint64_t count) {
  std::thread([count] {
    (void)run_task([count] {
      const auto until = std::chrono::steady_clock::now() + kFollowStartLimit;
      while (std::chrono::steady_clock::now() < until) {
        pid_t pid = 0;
        {
          std::lock_guard lock(launch_mutex());
          Launch& state = launch();
          if (state.count != count || state.serving || state.pid <= 0) return;
          if (!launch_running(state)) {
            const GatewayStartEnd end = classify_gateway_end(*state.end, state.output.tail());
            if (end.kind == GatewayStartEnd::Kind::Abandoned) (void)start_again_after_abandon(state, end);
            return;
          }
          pid = state.pid;
        }
        if (wait_for_end_of(pid, std::chrono::seconds(1))) continue;
        if (probe_gateway_readiness("127.0.0.1", kGatewayPort, std::chrono::seconds(1)) == GatewayReadiness::Ready) return;
      }
    });
  }).detach();
}

}  // namespace

void ensure_gateway_running() {
  // The clean-up (npm's own start takes seconds) runs beside the start: nothing it removes is
  // what we start. It is over before this call returns.
  auto cleanup = std::async(std::launch::async, [] { (void)run_task(cleanup_legacy_gateway_once); });
  struct Join {
    std::future<void>& work;
    ~Join() { work.wait(); }
  } join{cleanup};
  std::lock_guard lock(launch_mutex());
  Launch& state = launch();
  // Our gateway is still starting (or serving): a second start would only fight over the port.
  if (launch_running(state)) return;
  state.abandoned_restarts = 0;

  // A gateway of ours could not listen there, and the token would go to that program.
  if (auto foreign = foreign_port_listener(kGatewayPort)) {
    log::warn(kGateway, "ensure_gateway_running: {}; the gateway is not started", *foreign);
    return;
  }
  if (gateway_port_open()) {
    const auto runtime = local_runtime_dir();
    if (!runtime) return;
    // Only the bundled gateway's processes have their descriptors read: far cheaper than all.
    const BundledPlaces ours(*runtime);
    if (!platform::tcp_port_holders(kGatewayPort, [&](pid_t pid) { return ours.is_ours(pid); }).empty()) return;
    log::info(kGateway, "ensure_gateway_running: 18789 occupied by non-bundled gateway, replacing with bundled");
    stop_gateway_process();
    for (int probe = 0; probe < 10; ++probe) {
      if (!gateway_port_open()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  start_gateway(state);
}

GatewayStartWatch check_gateway_start() {
  std::unique_lock lock(launch_mutex());
  Launch& state = launch();
  GatewayStartWatch check{.launch = state.count};
  if (state.pid <= 0 || state.serving || launch_running(state) || !state.end) return check;
  const platform::ChildExit exit = *state.end;
  const GatewayStartEnd end = classify_gateway_end(exit, state.output.tail());
  state.pid = 0;
  switch (end.kind) {
    case GatewayStartEnd::Kind::Handover:
      return check;
    case GatewayStartEnd::Kind::Abandoned:
      if (start_again_after_abandon(state, end)) {
        check.launch = state.count;
        return check;
      }
      break;
    case GatewayStartEnd::Kind::InvalidConfig: {
      // The start only says the file is invalid; the gateway's own check says where. Its CLI's cold
      // start takes seconds on a busy machine, and this runs only on a start that failed already.
      std::string issues;
      const auto node = local_node_path();
      const auto runtime = local_runtime_dir();
      if (node && runtime) {
        auto validated = platform::run_child({.argv = {node->string(), gateway_entry_script(*runtime).string(), "config",
                                                       "validate", "--json"},
                                              .timeout = std::chrono::seconds(30)});
        if (validated) issues = config_issues_text(validated->stdout_bytes);
        else log::warn(kGateway, "ensure_gateway_running: the gateway's own check of its configuration gave no answer: {}", validated.error());
      }
      check.failure = gateway_start_failure_text(end, exit, issues);
      log::warn(kGateway, "ensure_gateway_running: {}", *check.failure);
      return check;
    }
    case GatewayStartEnd::Kind::Failed:
      break;
  }
  check.failure = gateway_start_failure_text(end, exit, {});
  log::warn(kGateway, "ensure_gateway_running: {}", *check.failure);
  return check;
}

void note_gateway_serving() {
  std::lock_guard lock(launch_mutex());
  Launch& state = launch();
  if (launch_running(state)) state.serving = true;
}

void restart_gateway_unless_serving() {
  {
    std::lock_guard lock(launch_mutex());
    Launch& state = launch();
    if (launch_running(state)) {
      if (state.serving || state.followed == state.count) return;
      state.followed = state.count;
      log::info(kGateway, "reload_gateway: the gateway is still starting; it applies openclaw.json when ready, or starts again on it");
      follow_start(state.count);
      return;
    }
  }
  if (!gateway_port_open()) ensure_gateway_running();
}

}  // namespace pelmar::gateway
