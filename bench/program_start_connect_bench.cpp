// Program start to "gateway:connected" on a fresh home: the release program is started with an
// empty home (no gateway configuration; with "marked", the one-time upgrade marked done) and
// timed until its log shows the accepted hello, against the gateway's own time from its start
// to ready on an equally fresh home with the settings the program wrote (the anchor, same
// round). Goal: anchor + 1 s.
//   xvfb-run -a dbus-run-session build/release/bench/program_start_connect_bench [rounds] [marked]
// The program runs in a pid namespace of its own, so its newest-instance rule sees only it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "bench_home.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "support/real_gateway.hpp"

namespace {

using namespace pelmar;
using namespace pelmar::bench;
namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool accepted_hello(const std::string& output) {
  for (std::size_t at = output.find("Received hello: "); at != std::string::npos;
       at = output.find("Received hello: ", at + 1)) {
    const auto end = output.find('\n', at);
    if (output.substr(at, end - at).find("hello-ok") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const bool marked = argc > 2 && std::string(argv[2]) == "marked";
  const fs::path program = testing::gateway_runtime_dir().parent_path() / "pelmar";
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::printf("needs a display and a session bus: run it under xvfb-run -a dbus-run-session\n");
    return 1;
  }
  BenchHome home;
  std::vector<double> to_connected, anchor;
  for (int round = 0; round < rounds; ++round) {
    home.stop_gateway();
    home.clear();
    std::error_code ec;
    fs::remove_all(home.dir() / "profile", ec);
    fs::create_directories(home.dir() / "profile" / ".pelmar");
    fs::create_directories(home.dir() / "profile" / "run");
    fs::permissions(home.dir() / "profile" / "run", fs::perms::owner_all);
    if (marked) std::ofstream(home.dir() / "profile" / ".pelmar" / "v81_upgrade_done") << "v81";
    fs::create_directories(home.dir() / "bin");
    std::ofstream(home.dir() / "bin" / "npm") << "#!/bin/sh\necho undefined\n";
    fs::permissions(home.dir() / "bin" / "npm", fs::perms::owner_all);
    const fs::path output = home.dir() / "program.out";
    fs::remove(output, ec);

    const std::string profile = (home.dir() / "profile").string();
    std::map<std::string, std::string> env = testing::offline_gateway_env();
    env["HOME"] = profile;
    env["OPENCLAW_HOME"] = profile;
    env["XDG_DATA_HOME"] = profile + "/.local/share";
    env["XDG_CACHE_HOME"] = profile + "/.cache";
    env["XDG_CONFIG_HOME"] = profile + "/.config";
    env["NO_COLOR"] = "1";
    env["NO_AT_BRIDGE"] = "1";
    env["XDG_RUNTIME_DIR"] = profile + "/run";
    env["PATH"] = (home.dir() / "bin").string() + ":" + std::getenv("PATH");
    const auto started = Clock::now();
    auto child = platform::start_detached({
        // A shell is the namespace's init: WebKit's web process ends itself when its parent is pid 1.
        // It first unlocks a new login keyring, as a desktop session has one: the page files the
        // gateway token in the credential store before it connects, and a locked store prompts.
        .argv = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sh", "-c",
                 "eval \"$(printf bench | gnome-keyring-daemon --unlock --components=secrets)\" && \"$0\" \"$@\"",
                 program.string()},
        .env = env,
        .output_file = output,
        .own_child = true,
    });
    if (!child) {
      std::printf("cannot start %s: %s\n", program.c_str(), child.error().c_str());
      return 1;
    }
    bool connected = false;
    while (Clock::now() - started < std::chrono::minutes(5)) {
      if (accepted_hello(read_all(output))) {
        connected = true;
        break;
      }
      if (platform::reap_child(child->pid)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto done = Clock::now();
    ::kill(-child->pid, SIGKILL);
    platform::reap_child(child->pid, true);
    if (!connected) {
      // The home goes with the bench: keep what shows why.
      const fs::path kept = fs::temp_directory_path() / fmt::format("pelmar-program-start-{}", ::getpid());
      fs::create_directories(kept, ec);
      fs::copy_file(output, kept / "program.out", fs::copy_options::overwrite_existing, ec);
      fs::copy_file(home.gateway_log(), kept / "gateway.log", fs::copy_options::overwrite_existing, ec);
      std::printf("round %d: never connected; see %s\n", round + 1, kept.c_str());
      return 1;
    }
    to_connected.push_back(Millis(done - started).count());

    // The anchor: the same gateway started on an equally fresh home, with nothing but the settings
    // the program wrote (a second start on the state the first one left gets ready sooner), and
    // asked until ready.
    ::setenv("OPENCLAW_HOME", profile.c_str(), 1);
    home.stop_gateway();
    const fs::path state = home.dir() / "profile" / ".openclaw";
    const std::string settings = read_all(state / "openclaw.json");
    fs::remove_all(state, ec);
    fs::create_directories(state);
    std::ofstream(state / "openclaw.json") << settings;
    if (!start_foreign_gateway()) return 1;
    const double ready = wait_ready_ms(gateway::read_gateway_token(), std::chrono::seconds(240));
    ::setenv("OPENCLAW_HOME", home.dir().c_str(), 1);
    if (ready < 0) return 1;
    anchor.push_back(ready);
    std::printf("round %d: program start to connected %.1f s, gateway start to ready %.1f s\n", round + 1,
                to_connected.back() / 1000, ready / 1000);
  }
  const double took = median(to_connected), ready = median(anchor);
  std::printf("program start to connected (%s): %.1f s, gateway start to ready %.1f s, ratio %.2fx, "
              "difference %+.1f s (goal <= +1 s; medians of %d)\n",
              marked ? "upgrade marked done" : "fresh home", took / 1000, ready / 1000, took / ready,
              (took - ready) / 1000, rounds);
  return 0;
}
