// Starting the bundled gateway and keeping hold of what it launched: its output file and its end.
#include "gateway/gateway_launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <thread>
#include <utility>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "gateway/gateway_temp.hpp"
#include "gateway/guest_agents.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/state_upgrade.hpp"
#include "gateway/supervisor.hpp"
#include "gateway/wecom_plugin.hpp"
#include "shell/app_data.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;
using log::kGateway;

LaunchOutput::~LaunchOutput() {
  if (fd_ >= 0) ::close(fd_);
}
LaunchOutput::LaunchOutput(LaunchOutput&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
LaunchOutput& LaunchOutput::operator=(LaunchOutput&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}
std::string LaunchOutput::tail() const {
  constexpr off_t kMax = 64 * 1024;
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return {};
  const off_t from = info.st_size > kMax ? info.st_size - kMax : 0;
  std::string text(static_cast<std::size_t>(info.st_size - from), '\0');
  const ssize_t got = ::pread(fd_, text.data(), text.size(), from);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

std::mutex& launch_mutex() {
  static std::mutex mutex;
  return mutex;
}
Launch& launch() {
  static Launch state;
  return state;
}

namespace {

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

// The end of the launch, waiting up to `limit` for it.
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

}  // namespace

bool launch_running(Launch& state) {
  if (state.pid <= 0) return false;
  take_end(state);
  return !state.end;
}

bool wait_for_end_of(pid_t pid, std::chrono::milliseconds limit) {
  Ends& all = ends();
  std::unique_lock lock(all.mutex);
  return all.changed.wait_for(lock, limit, [&] { return all.by_pid.contains(pid); });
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

void ensure_first_run_gateway_settings() {
  bool applied = false;
  auto saved = edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    applied = read.state == OpenclawConfigRead::State::Ok && read.document.is_object() &&
              apply_first_run_gateway_settings(read.document, new_gateway_token());
    return applied;
  });
  if (applied && saved)
    log::info(kGateway, "ensure_gateway_running: first run, wrote gateway mode, bind and a new auth token");
}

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

}  // namespace pelmar::gateway
