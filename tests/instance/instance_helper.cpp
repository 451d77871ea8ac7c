// Helper of the instance-rule tests.
//   instance_helper idle                  sleeps (an older copy of the program)
//   <any path>/node ...                   a copy of this program named node sleeps (a gateway)
//   instance_helper scenario <folder>     meant to run as pid 1 of a private pid namespace:
//       starts the candidate processes, runs the real sweep, then ends whatever is left and
//       prints "CHILD <role> <pid> <signal that ended it>" and "LOG <message>" lines.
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
#include "shell/single_instance.hpp"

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
  fs::create_directories(folder / "bin");
  fs::copy_file(self, folder / "copy" / self.filename(), fs::copy_options::overwrite_existing);
  fs::copy_file(self, folder / "bin" / "node", fs::copy_options::overwrite_existing);
  const fs::path node = folder / "bin" / "node";

  std::vector<Child> children = {
      {"same-binary", self, {self.string(), "idle"}},
      {"copied-binary", folder / "copy" / self.filename(), {"instance_helper", "idle"}},
      {"gateway", node, {"node", "openclaw.mjs", "gateway", "--port", "18789"}},
      {"gateway-upper-case", node, {node.string(), "/opt/OpenClaw.MJS", "GATEWAY"}},
      {"node-without-gateway", node, {"node", "openclaw.mjs", "doctor"}},
      {"node-without-openclaw", node, {"node", "server.js", "gateway"}},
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
  pelmar::ensure_single_instance();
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 1 && fs::path(argv[0]).filename() == "node") {
    sleep(60);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "idle") {
    sleep(60);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "scenario") return scenario(argv[2]);
  std::fprintf(stderr, "usage: instance_helper idle | scenario <folder>\n");
  return 2;
}
