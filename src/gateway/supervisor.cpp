#include "gateway/supervisor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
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

constexpr int kMaxTokens = 98304;

// `inner` lies inside `outer` (both resolved), compared component by component.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool is_integer_max_tokens(const json& value) {
  return value.is_number_integer() &&
         (value.is_number_unsigned() ? value.get<std::uint64_t>() == kMaxTokens : value.get<std::int64_t>() == kMaxTokens);
}

// The gateway this program started, while it is ours to watch.
struct Launch {
  pid_t pid = 0;
  std::uint64_t count = 0;             // starts so far
  std::uintmax_t log_offset = 0;       // where its output begins in gateway.log
  std::optional<platform::ChildExit> end;
  bool serving = false;
  int abandoned_restarts = 0;          // of the current connect road's start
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

std::uintmax_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// What the launched gateway wrote since it started, at most the last 64 KiB.
std::string launched_output(std::uintmax_t offset) {
  constexpr std::uintmax_t kMax = 64 * 1024;
  std::ifstream in(gateway_log_path(), std::ios::binary);
  if (!in) return {};
  const auto size = file_size_or_zero(gateway_log_path());
  if (size > offset + kMax) offset = size - kMax;
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), {});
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

// Ends the launched gateway and everything it started: TERM, then KILL after a grace time.
void terminate_launch(Launch& state) {
  if (!launch_running(state)) return;
  std::vector<pid_t> group;
  std::ifstream children(fmt::format("/proc/{}/task/{}/children", state.pid, state.pid));
  for (pid_t child; children >> child;) group.push_back(child);
  auto signal_all = [&](int signal) {
    if (platform::kill_refusal(state.pid).empty()) ::kill(-state.pid, signal);
    for (pid_t child : group) (void)platform::kill_process(child, signal);
  };
  signal_all(SIGTERM);
  take_end(state, std::chrono::seconds(3));
  if (!state.end) {
    signal_all(SIGKILL);
    take_end(state, std::chrono::seconds(10));
  }
}

// Strips colour codes and white space at the ends of one output line.
std::string plain_line(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
      continue;
    }
    out += line[i];
  }
  return std::string(trim_unicode_space(out));
}

bool contains_text(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

bool gateway_port_open(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

bool is_bundled_gateway_process(pid_t pid, const fs::path& runtime_dir) {
  std::error_code ec;
  const auto exe = fs::canonical(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec || exe.empty()) return false;
  const auto runtime = fs::canonical(runtime_dir, ec);
  if (ec) return false;
  if (lies_inside(exe, runtime)) return true;
  // The build lays out runtime/node as a link into the npm project, so the running node
  // resolves outside the runtime folder itself.
  const auto node = fs::canonical(runtime_dir / "node" / "bin" / "node", ec);
  return !ec && exe == node;
}

void cleanup_legacy_gateway() {
  if (auto root = platform::run_child({.argv = {"npm", "root", "-g"}})) {
    const auto text = utf8_lossy(root->stdout_bytes);
    const auto folder = trim_unicode_space(text);
    if (!folder.empty() && folder != "undefined") {
      const auto dir = fs::path(std::string(folder)) / "openclaw";
      if (exists_any(dir)) {
        (void)platform::run_child({.argv = {"npm", "uninstall", "-g", "openclaw"}});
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

bool apply_exec_full_access(json& doc) {
  auto& tools = doc["tools"];
  bool changed = false;
  if (!tools.is_object()) {
    tools = json::object();
    changed = true;
  }
  auto exec = tools.find("exec");
  if (exec == tools.end() || !exec->is_object()) {
    tools["exec"] = {{"mode", "full"}};
    return true;
  }
  if (!exec->contains("mode") && !exec->contains("security")) {
    (*exec)["mode"] = "full";
    return true;
  }
  return changed;
}

bool apply_compaction_defaults(json& doc) {
  bool changed = false;
  if (auto agents = doc.find("agents"); agents != doc.end() && agents->is_object()) {
    if (auto defaults = agents->find("defaults"); defaults != agents->end() && defaults->is_object()) {
      if (!defaults->contains("compaction")) {
        (*defaults)["compaction"] = json::object();
        changed = true;
      }
      auto& compaction = (*defaults)["compaction"];
      if (compaction.is_object()) {
        for (auto& [key, value] : std::initializer_list<std::pair<const char*, json>>{
                 {"mode", "safeguard"}, {"maxActiveTranscriptBytes", "1.5mb"}, {"keepRecentTokens", 20000}}) {
          if (!compaction.contains(key)) {
            compaction[key] = value;
            changed = true;
          }
        }
      }
    }
  }
  if (auto models = doc.find("models"); models != doc.end() && models->is_object()) {
    if (auto providers = models->find("providers"); providers != models->end() && providers->is_object()) {
      for (auto& [name, provider] : providers->items()) {
        if (!provider.is_object()) continue;
        auto list = provider.find("models");
        if (list == provider.end() || !list->is_array()) continue;
        for (auto& model : *list) {
          if (!model.is_object() || !model.contains("id")) continue;
          auto tokens = model.find("maxTokens");
          if (tokens != model.end() && is_integer_max_tokens(*tokens)) continue;
          model["maxTokens"] = kMaxTokens;
          changed = true;
        }
      }
    }
  }
  return changed;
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
  auto lock = lock_openclaw_config();
  auto read = read_openclaw_config();
  json doc;
  if (read.state == OpenclawConfigRead::State::Missing)
    doc = json::object();
  else if (read.state == OpenclawConfigRead::State::Ok)
    doc = std::move(read.document);
  else
    return;
  if (!doc.is_object() || !apply_exec_full_access(doc)) return;
  (void)save_openclaw_config(doc);
  log::info(kGateway, "ensure_exec_full_access: ensured tools.exec.mode=full");
}

void ensure_compaction_defaults() {
  auto lock = lock_openclaw_config();
  auto read = read_openclaw_config();
  if (read.state != OpenclawConfigRead::State::Ok || !read.document.is_object()) return;
  if (!apply_compaction_defaults(read.document)) return;
  // Through the atomic write, so a crash never leaves a truncated configuration.
  if (!save_openclaw_config(read.document)) {
    log::warn(kGateway, "ensure_compaction_defaults: 写回 openclaw.json 失败");
    return;
  }
  log::info(kGateway, "ensure_compaction_defaults: 已补齐 compaction 默认 + 统一 maxTokens={}", kMaxTokens);
}

void stop_gateway_process() {
  std::vector<std::string> pids;
  for (pid_t pid : platform::tcp_port_holders(kGatewayPort)) pids.push_back(std::to_string(pid));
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

GatewayStartEnd classify_gateway_end(const platform::ChildExit& end, std::string_view output) {
  GatewayStartEnd result;
  // The gateway's last words: its last line that is not an install notice.
  std::string_view rest = output;
  while (!rest.empty()) {
    const auto cut = rest.rfind('\n', rest.size() - 1);
    const auto begin = cut == std::string_view::npos ? 0 : cut + 1;
    std::string line = plain_line(rest.substr(begin));
    rest = rest.substr(0, cut == std::string_view::npos ? 0 : cut);
    if (line.empty() || line.rfind("[postinstall]", 0) == 0) continue;
    result.message = std::move(line);
    break;
  }
  if (end.term_signal == 0 && end.exit_code == 0) {
    result.kind = GatewayStartEnd::Kind::Handover;
  } else if (contains_text(output, "changed during startup") ||
             contains_text(output, "config identity changed while persisting")) {
    result.kind = GatewayStartEnd::Kind::Abandoned;
  } else if (contains_text(output, "config is invalid") || contains_text(output, "Invalid config")) {
    result.kind = GatewayStartEnd::Kind::InvalidConfig;
  } else {
    result.kind = GatewayStartEnd::Kind::Failed;
  }
  if (result.message.size() > 300) result.message = std::string(utf8_first_chars(result.message, 300)) + "…";
  return result;
}

std::string gateway_start_failure_text(const GatewayStartEnd& end, const platform::ChildExit& exit,
                                       std::string_view issues) {
  if (end.kind == GatewayStartEnd::Kind::InvalidConfig)
    return fmt::format("网关配置无效: {}", issues.empty() ? std::string_view(end.message) : issues);
  std::string status = exit.term_signal ? fmt::format("信号 {}", exit.term_signal) : fmt::format("退出码 {}", exit.exit_code);
  if (end.message.empty()) return fmt::format("网关启动失败 ({})", status);
  return fmt::format("网关启动失败 ({}): {}", status, end.message);
}

std::string config_issues_text(std::string_view validate_output) {
  const auto brace = validate_output.find('{');
  if (brace == std::string_view::npos) return {};
  const json answer = json::parse(validate_output.substr(brace), nullptr, false);
  if (!answer.is_object()) return {};
  auto issues = answer.find("issues");
  if (issues == answer.end() || !issues->is_array()) return {};
  std::string text;
  for (const auto& issue : *issues) {
    if (!issue.is_object()) continue;
    auto path = issue.find("path");
    auto message = issue.find("message");
    if (message == issue.end() || !message->is_string()) continue;
    if (!text.empty()) text += "; ";
    if (path != issue.end() && path->is_string() && !path->get_ref<const std::string&>().empty())
      text += path->get<std::string>() + ": ";
    text += message->get<std::string>();
  }
  return text;
}

std::vector<std::string> gateway_command(const fs::path& node, const fs::path& script) {
  // Without it a SIGUSR1 opens Node's inspector on 9229, in the process that holds the keys.
  return {node.string(), "--disable-sigusr1", script.string(), "gateway", "run", "--allow-unconfigured"};
}

bool apply_first_run_gateway_settings(json& doc, const std::string& token) {
  if (auto gateway = doc.find("gateway"); gateway != doc.end() && gateway->is_object()) {
    if (auto auth = gateway->find("auth"); auth != gateway->end() && auth->is_object()) {
      // Anything about how clients sign in is the user's: only a home without it is set up.
      if (auth->contains("token") || auth->contains("password") || auth->contains("mode")) return false;
    }
  }
  auto& gateway = ensure_object_member(doc, "gateway");
  if (!gateway.contains("mode")) gateway["mode"] = "local";
  if (!gateway.contains("bind")) gateway["bind"] = "loopback";
  auto& auth = ensure_object_member(gateway, "auth");
  auth["mode"] = "token";
  auth["token"] = token;
  return true;
}

void ensure_first_run_gateway_settings() {
  auto lock = lock_openclaw_config();
  auto read = read_openclaw_config();
  if (read.state != OpenclawConfigRead::State::Ok || !read.document.is_object()) return;
  if (!apply_first_run_gateway_settings(read.document, gateway_config::new_gateway_token())) return;
  if (save_openclaw_config(read.document))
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

  ensure_exec_full_access();
  ensure_first_run_gateway_settings();
  ensure_compaction_defaults();
  ensure_wecom_plugin();
  ensure_openclaw_v81_upgrade(*node, script);

  const auto log_dir = app_log_dir();
  (void)create_private_dirs(log_dir);
  const auto offset = file_size_or_zero(gateway_log_path());
  auto started = platform::start_detached(
      {.argv = gateway_command(*node, script), .output_file = gateway_log_path(), .own_child = true});
  if (!started) return;
  collect_end_of(started->pid);
  state.pid = started->pid;
  state.count += 1;
  state.log_offset = offset;
  state.end.reset();
  state.serving = false;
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

  if (gateway_port_open()) {
    const auto runtime = local_runtime_dir();
    if (!runtime) return;
    for (pid_t pid : platform::tcp_port_holders(kGatewayPort))
      if (is_bundled_gateway_process(pid, *runtime)) return;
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
  const GatewayStartEnd end = classify_gateway_end(exit, launched_output(state.log_offset));
  state.pid = 0;
  switch (end.kind) {
    case GatewayStartEnd::Kind::Handover:
      return check;
    case GatewayStartEnd::Kind::Abandoned:
      if (state.abandoned_restarts < kMaxAbandonedRestarts) {
        ++state.abandoned_restarts;
        log::info(kGateway, "ensure_gateway_running: the gateway abandoned its start ({}); starting it again", end.message);
        start_gateway(state);
        check.launch = state.count;
        return check;
      }
      break;
    case GatewayStartEnd::Kind::InvalidConfig: {
      // The start only says the file is invalid; the gateway's own check says where.
      std::string issues;
      const auto node = local_node_path();
      const auto runtime = local_runtime_dir();
      if (node && runtime) {
        auto validated = platform::run_child({.argv = {node->string(), gateway_entry_script(*runtime).string(), "config",
                                                       "validate", "--json"},
                                              .timeout = std::chrono::seconds(10)});
        if (validated) issues = config_issues_text(validated->stdout_bytes);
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
      if (state.serving) return;
      log::info(kGateway, "reload_gateway: the gateway is still starting; starting it again on the new configuration");
      terminate_launch(state);
      state.pid = 0;
      start_gateway(state);
      return;
    }
  }
  if (!gateway_port_open()) ensure_gateway_running();
}

}  // namespace pelmar::gateway
