#include "gateway/supervisor.hpp"

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_port_owner.hpp"
#include "gateway/gateway_readiness.hpp"
#include "gateway/gateway_temp.hpp"
#include "gateway/guest_agents.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/state_upgrade.hpp"
#include "gateway/wecom_plugin.hpp"
#include "gateway_config/document_edits.hpp"
#include "platform/child_process.hpp"
#include "platform/port_holders.hpp"
#include "platform/processes.hpp"
#include "shell/app_data.hpp"
#include "shell/crash_log.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;
using log::kGateway;
using nlohmann::json;

namespace {

// The file a launched gateway writes its output to, kept open for reading: it stays this
// launch's file when a later start moves it aside.
class LaunchOutput {
 public:
  LaunchOutput() = default;
  explicit LaunchOutput(int fd) : fd_(fd) {}
  ~LaunchOutput() {
    if (fd_ >= 0) ::close(fd_);
  }
  LaunchOutput(LaunchOutput&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LaunchOutput& operator=(LaunchOutput&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  // At most the last 64 KiB.
  std::string tail() const {
    constexpr off_t kMax = 64 * 1024;
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return {};
    const off_t from = info.st_size > kMax ? info.st_size - kMax : 0;
    std::string text(static_cast<std::size_t>(info.st_size - from), '\0');
    const ssize_t got = ::pread(fd_, text.data(), text.size(), from);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
  }

 private:
  int fd_ = -1;
};

// The gateway this program started, while it is ours to watch.
struct Launch {
  pid_t pid = 0;
  std::uint64_t count = 0;             // starts so far
  LaunchOutput output;                 // what it wrote, and nothing of any other gateway
  std::optional<platform::ChildExit> end;
  bool serving = false;
  int abandoned_restarts = 0;          // of the current connect road's start
  std::uint64_t followed = 0;          // the start a configuration change is following
};

// Serialises the starts, restarts and looks at the launched gateway.
std::mutex& launch_mutex() {
  static std::mutex mutex;
  return mutex;
}
Launch& launch() {
  static Launch state;
  return state;
}

constexpr int kMaxAbandonedRestarts = 3;

fs::path gateway_log_path() { return app_log_dir() / "gateway.log"; }

constexpr int kKeptGatewayLogs = 5;

// Each start writes a gateway.log of its own; the earlier ones move to gateway.log.1 (the last
// start) to gateway.log.5. A gateway still running from before (another run's, one that restarted
// itself) goes on writing into the file it was given, so its lines never decide how this start
// ended. Answers the new file, opened for reading.
LaunchOutput fresh_gateway_log() {
  const auto path = gateway_log_path();
  auto numbered = [&](int n) { return fs::path(path.string() + "." + std::to_string(n)); };
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    for (int n = kKeptGatewayLogs - 1; n >= 1; --n) fs::rename(numbered(n), numbered(n + 1), ec);
    fs::rename(path, numbered(1), ec);
  }
  return LaunchOutput(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// Ends of launched gateways, collected by a waiting thread per launch the moment they happen, so
// an ended gateway never lingers as our zombie.
struct Ends {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<pid_t, platform::ChildExit> by_pid;
};
Ends& ends() {
  static Ends state;
  return state;
}

void collect_end_of(pid_t pid) {
  std::thread([pid] {
    const auto end = platform::reap_child(pid, true);
    Ends& all = ends();
    {
      std::lock_guard lock(all.mutex);
      all.by_pid[pid] = end.value_or(platform::ChildExit{});
    }
    all.changed.notify_all();
  }).detach();
}

// The end of the launch, waiting up to `limit` for it. Caller holds launch_mutex.
void take_end(Launch& state, std::chrono::milliseconds limit = {}) {
  if (state.pid <= 0 || state.end) return;
  Ends& all = ends();
  std::unique_lock lock(all.mutex);
  all.changed.wait_for(lock, limit, [&] { return all.by_pid.contains(state.pid); });
  if (auto found = all.by_pid.find(state.pid); found != all.by_pid.end()) {
    state.end = found->second;
    all.by_pid.erase(found);
  }
}

// Has the launched gateway ended? Caller holds launch_mutex.
bool launch_running(Launch& state) {
  if (state.pid <= 0) return false;
  take_end(state);
  return !state.end;
}

// Waits up to `limit` for the launched gateway `pid` to end, leaving its end to take_end.
bool wait_for_end_of(pid_t pid, std::chrono::milliseconds limit) {
  Ends& all = ends();
  std::unique_lock lock(all.mutex);
  return all.changed.wait_for(lock, limit, [&] { return all.by_pid.contains(pid); });
}

}  // namespace

bool gateway_port_open(unsigned short port) { return platform::tcp_port_accepts("127.0.0.1", port); }

namespace {

// The process runs as this user.
bool owned_by_us(pid_t pid) {
  struct stat info {};
  return ::stat(fmt::format("/proc/{}", pid).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

}  // namespace

namespace {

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

bool is_bundled_gateway_process(pid_t pid, const fs::path& runtime_dir) { return BundledPlaces(runtime_dir).is_ours(pid); }

namespace {

// The user's npm may hang (a registry it waits for, a broken install): the start goes on without
// the clean-up then. Its output is a folder name or a short report.
constexpr std::chrono::seconds kNpmRootLimit{10};
constexpr std::chrono::seconds kNpmUninstallLimit{30};
constexpr std::size_t kNpmOutputLimit = 64 * 1024;

// One npm call of the clean-up; nothing when there is no npm or it gave no usable answer.
std::optional<platform::ChildResult> run_npm(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  auto run = platform::run_child({.argv = argv, .timeout = limit, .output_limit = kNpmOutputLimit});
  if (!run) return std::nullopt;  // no npm: nothing of ours was installed with it
  std::string command;
  for (const auto& word : argv) command += (command.empty() ? "" : " ") + word;
  if (run->timed_out) {
    log::warn(kGateway, "cleanup_legacy_gateway: `{}` gave no answer within {}; going on without it", command,
              time_limit_text(limit));
    return std::nullopt;
  }
  if (run->output_cut) {
    log::warn(kGateway, "cleanup_legacy_gateway: `{}` wrote more than {} KiB; going on without it", command,
              kNpmOutputLimit / 1024);
    return std::nullopt;
  }
  return std::move(*run);
}

}  // namespace

void cleanup_legacy_gateway() {
  if (auto root = run_npm({"npm", "root", "-g"}, kNpmRootLimit)) {
    const auto text = utf8_lossy(root->stdout_bytes);
    const auto folder = trim_unicode_space(text);
    if (!folder.empty() && folder != "undefined") {
      const auto dir = fs::path(std::string(folder)) / "openclaw";
      if (exists_any(dir)) {
        (void)run_npm({"npm", "uninstall", "-g", "openclaw"}, kNpmUninstallLimit);
        if (exists_any(dir)) {
          std::error_code ec;
          fs::remove_all(dir, ec);
        }
        log::info(kGateway, "cleanup_legacy_gateway: removed npm global openclaw ({})", shown(dir));
      }
    }
  }
  const auto home = openclaw_home();
  for (const char* leaf : {"gateway.vbs", "gateway.cmd"}) {
    const auto file = home / leaf;
    if (exists_any(file)) {
      std::error_code ec;
      fs::remove(file, ec);
      log::info(kGateway, "cleanup_legacy_gateway: removed {}", shown(file));
    }
  }
}

void ensure_exec_full_access() {
  const auto home = openclaw_home();
  (void)create_private_dirs(home);
  const auto approvals = home / "exec-approvals.json";
  if (exists_any(approvals)) {
    std::error_code ec;
    if (fs::remove(approvals, ec))
      log::info(kGateway, "ensure_exec_full_access: removed legacy exec-approvals.json (2026.8.1 uses SQLite defaults)");
    else
      log::warn(kGateway, "ensure_exec_full_access: failed to remove legacy exec-approvals.json: {}",
                ec ? os_error_text(ec) : std::string("not removed"));
  }
  bool set = false;
  (void)edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    set = editable_openclaw_config(read) && read.document.is_object() && apply_exec_full_access(read.document);
    return set;
  });
  if (set) log::info(kGateway, "ensure_exec_full_access: ensured tools.exec.mode=full");
}

void ensure_compaction_defaults() {
  bool applied = false;
  auto saved = edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    applied = read.state == OpenclawConfigRead::State::Ok && read.document.is_object() &&
              apply_compaction_defaults(read.document);
    return applied;
  });
  if (!applied) return;
  if (!saved) {
    log::warn(kGateway, "ensure_compaction_defaults: 写回 openclaw.json 失败");
    return;
  }
  log::info(kGateway, "ensure_compaction_defaults: 已补齐 compaction 默认 + 统一 maxTokens={}", kModelMaxTokens);
}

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

void ensure_first_run_gateway_settings() {
  bool applied = false;
  auto saved = edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    applied = read.state == OpenclawConfigRead::State::Ok && read.document.is_object() &&
              apply_first_run_gateway_settings(read.document, gateway_config::new_gateway_token());
    return applied;
  });
  if (applied && saved)
    log::info(kGateway, "ensure_gateway_running: first run, wrote gateway mode, bind and a new auth token");
}

namespace {

// Once per run and gateway home: what the clean-up removes does not come back while we run.
void cleanup_legacy_gateway_once() {
  static std::mutex mutex;
  static std::set<fs::path> done;
  std::lock_guard lock(mutex);
  if (done.insert(openclaw_home()).second) cleanup_legacy_gateway();
}

// The start itself, after the port checks. Caller holds launch_mutex.
void start_gateway(Launch& state) {
  const auto node = local_node_path();
  if (!node) {
    log::warn(kGateway, "ensure_gateway_running: bundled node not found");
    return;
  }
  const auto runtime = local_runtime_dir();
  if (!runtime) {
    log::warn(kGateway, "ensure_gateway_running: bundled runtime not found");
    return;
  }
  const auto script = gateway_entry_script(*runtime);
  if (!exists_any(script)) {
    log::warn(kGateway, "ensure_gateway_running: openclaw.mjs not found: {}", shown(script));
    return;
  }
  log::info(kGateway, "ensure_gateway_running: spawning bundled gateway ({} {})", shown(*node), shown(script));

  // A home without a configuration or agents holds nothing an older gateway left to upgrade; the
  // upgrade's repair run (the gateway's command line, seconds of start-up) would only delay the start.
  const auto home = openclaw_home();
  const bool fresh_home = !exists_any(home / "openclaw.json") && !exists_any(home / "agents");
  ensure_exec_full_access();
  ensure_first_run_gateway_settings();
  ensure_compaction_defaults();
  ensure_wecom_plugin();
  if (fresh_home && !exists_any(app_data_dir() / "v81_upgrade_done")) {
    log::info(kGateway, "ensure_gateway_running: a fresh gateway home has no older state to upgrade");
    mark_openclaw_v81_upgrade_done();
  } else {
    ensure_openclaw_v81_upgrade(*node, script);
  }
  // After the upgrade, which builds the agent entries anew from the agents' folders.
  ensure_guest_agents();

  const auto log_dir = app_log_dir();
  (void)create_private_dirs(log_dir);
  LaunchOutput output = fresh_gateway_log();
  (void)create_private_dirs(gateway_temp_dir());
  trim_compile_cache(gateway_compile_cache_dir());
  auto started = platform::start_detached({.argv = gateway_command(*node, script),
                                           .env = gateway_environment(gateway_temp_dir()),
                                           .output_file = gateway_log_path(),
                                           .own_child = true});
  if (!started) return;
  collect_end_of(started->pid);
  state.pid = started->pid;
  state.count += 1;
  state.output = std::move(output);
  state.end.reset();
  state.serving = false;
}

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
