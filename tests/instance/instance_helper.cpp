// Helper of the instance-rule tests.
//   instance_helper idle                  sleeps (an older copy of the program)
//   <any path>/node ... | openclaw-gateway  a copy of this program named node sleeps (a gateway)
//   instance_helper scenario <folder>     meant to run as pid 1 of a private pid namespace:
//       starts the candidate processes, runs the real sweep, then ends whatever is left and
//       prints "CHILD <role> <pid> <signal that ended it>" and "LOG <message>" lines.
//   instance_helper real-gateway <folder> meant to run as pid 1 of a private pid and network
//       namespace: starts the bundled gateway, waits until it serves under its new name, runs
//       the sweep and prints "RENAMED <yes|no>", "LEFT <n>" (gateway processes after the sweep),
//       "NODES <n>" (processes of the runtime's node, its workers too, once they had time to
//       end), "PORT <open|closed>" and "LOG <message>" lines, or "NOT-STARTED <why>".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "gateway/gateway_process.hpp"
#include "platform/child_process.hpp"
#include "platform/processes.hpp"
#include "gateway/single_instance.hpp"
#include "support/real_gateway.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

struct Child {
  std::string role;
  fs::path exe;
  std::vector<std::string> argv;
  pid_t pid = 0;
};

pid_t spawn(const Child& child) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : child.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(child.exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

bool exec_done(const Child& child) {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/" + std::to_string(child.pid) + "/exe", ec);
  return !ec && exe == fs::canonical(child.exe, ec);
}

int scenario(const fs::path& folder) {
  if (getpid() != 1) {
    std::fprintf(stderr, "scenario must run as pid 1 of its own pid namespace\n");
    return 2;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  fs::create_directories(folder / "copy");
  fs::copy_file(self, folder / "copy" / self.filename(), fs::copy_options::overwrite_existing);
  // Our runtime folder, and another one whose gateway is not ours to end.
  for (const char* runtime : {"runtime", "other"}) {
    fs::create_directories(folder / runtime / "node" / "bin");
    fs::create_directories(folder / runtime / "openclaw");
    fs::copy_file(self, folder / runtime / "node" / "bin" / "node", fs::copy_options::overwrite_existing);
    std::FILE* script = std::fopen((folder / runtime / "openclaw" / "openclaw.mjs").c_str(), "w");
    if (script) std::fclose(script);
  }
  const fs::path node = folder / "runtime" / "node" / "bin" / "node";
  const fs::path script = folder / "runtime" / "openclaw" / "openclaw.mjs";
  const fs::path other_node = folder / "other" / "node" / "bin" / "node";
  const fs::path other_script = folder / "other" / "openclaw" / "openclaw.mjs";

  std::vector<Child> children = {
      {"same-binary", self, {self.string(), "idle"}},
      {"copied-binary", folder / "copy" / self.filename(), {"instance_helper", "idle"}},
      {"gateway", node, {"node", script.string(), "gateway", "--port", "18789"}},
      {"renamed-gateway", node, {"openclaw-gateway", "", ""}},
      {"node-without-gateway", node, {node.string(), script.string(), "doctor"}},
      {"other-runtimes-gateway", other_node, {"node", other_script.string(), "gateway"}},
      {"other-runtimes-renamed-gateway", other_node, {"openclaw-gateway"}},
      {"bystander", "/bin/sleep", {"sleep", "60"}},
  };
  for (auto& child : children) child.pid = spawn(child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto& child : children)
    while (!exec_done(child) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<std::string> lines;
  pelmar::log::set_capture([&](pelmar::log::Level, std::string_view, std::string_view message) {
    lines.emplace_back(message);
  });
  pelmar::gateway::ensure_single_instance({.runtime_dir = [&]() -> std::optional<fs::path> { return folder / "runtime"; }});
  pelmar::log::set_capture({});

  // A SIGKILL already sent decides how a process ends; the SIGTERM only ends the survivors.
  for (const auto& child : children) kill(child.pid, SIGTERM);
  for (const auto& child : children) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    std::printf("CHILD %s %d %d\n", child.role.c_str(), child.pid, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  for (const auto& line : lines) std::printf("LOG %s\n", line.c_str());
  return 0;
}

// The bundled gateway as an earlier start of the program leaves it: serving, under its new name.
int real_gateway(const fs::path& folder) {
  if (getpid() != 1) {
    std::fprintf(stderr, "real-gateway must run as pid 1 of its own pid namespace\n");
    return 2;
  }
  // The namespace's own loopback, where the gateway takes its port.
  (void)pelmar::platform::run_child({.argv = {"ip", "link", "set", "lo", "up"}, .timeout = std::chrono::seconds(10)});
  const fs::path home = folder / "home";
  fs::create_directories(home / ".openclaw");
  pelmar::testing::write_file(home / ".openclaw" / "openclaw.json",
                              pelmar::testing::loopback_gateway_config("0123456789abcdef0123456789abcdef").dump(2));
  const fs::path runtime = pelmar::testing::gateway_runtime_dir();
  const pelmar::gateway::RuntimeGatewayRule ours(runtime);
  const auto ours_running = [&](bool renamed_only) {
    int count = 0;
    for (const auto& process : pelmar::platform::list_processes())
      count += ours.matches(process) && (!renamed_only || process.argv.front() == "openclaw-gateway");
    return count;
  };
  pelmar::testing::RunningGateway gateway(home, folder / "user", folder / "gateway.log");
  std::string why;
  if (!gateway.wait_listening(std::chrono::seconds(240), &why)) {
    std::printf("NOT-STARTED %s\n", why.c_str());
    return 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ours_running(true) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("RENAMED %s\n", ours_running(true) > 0 ? "yes" : "no");

  std::vector<std::string> lines;
  pelmar::log::set_capture([&](pelmar::log::Level, std::string_view, std::string_view message) {
    lines.emplace_back(message);
  });
  pelmar::gateway::kill_legacy_gateway({.runtime_dir = [&]() -> std::optional<fs::path> { return runtime; }});
  pelmar::log::set_capture({});
  std::printf("LEFT %d\n", ours_running(false));
  // Its workers end with it: no process of the runtime's node is left.
  const auto node = fs::canonical(runtime / "node" / "bin" / "node");
  const auto nodes_running = [&] {
    int count = 0;
    for (const auto& process : pelmar::platform::list_processes())
      count += pelmar::platform::program_file(process.exe) == node;
    return count;
  };
  const auto nodes_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (nodes_running() > 0 && std::chrono::steady_clock::now() < nodes_deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("NODES %d\n", nodes_running());
  std::printf("PORT %s\n", pelmar::testing::wait_gateway_port(false, std::chrono::seconds(10)) ? "closed" : "open");
  for (const auto& line : lines) std::printf("LOG %s\n", line.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 1 && (fs::path(argv[0]).filename() == "node" || std::string(argv[0]) == "openclaw-gateway")) {
    sleep(60);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "idle") {
    sleep(60);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "scenario") return scenario(argv[2]);
  if (argc >= 3 && std::string(argv[1]) == "real-gateway") return real_gateway(argv[2]);
  std::fprintf(stderr, "usage: instance_helper idle | scenario <folder> | real-gateway <folder>\n");
  return 2;
}
