#include "gateway/supervisor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/state_upgrade.hpp"
#include "gateway/wecom_plugin.hpp"
#include "platform/child_process.hpp"
#include "platform/port_holders.hpp"
#include "platform/processes.hpp"
#include "shell/app_data.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;
using log::kGateway;
using nlohmann::json;

namespace {

constexpr int kMaxTokens = 98304;

bool exists_any(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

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

void ensure_gateway_running() {
  cleanup_legacy_gateway();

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
  ensure_compaction_defaults();
  ensure_wecom_plugin();
  ensure_openclaw_v81_upgrade(*node, script);

  const auto log_dir = app_log_dir();
  (void)create_private_dirs(log_dir);
  (void)platform::start_detached({.argv = {node->string(), script.string(), "gateway", "run", "--allow-unconfigured"},
                                  .output_file = log_dir / "gateway.log"});
}

}  // namespace pelmar::gateway
