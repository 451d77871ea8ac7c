// Start-up time (exec to the page's first request) and resident memory of the desktop program
// and of its web process, against a bare WebKitGTK window loading the same page.
// Needs a display and a session bus:  xvfb-run -a dbus-run-session build/release/bench/desktop_startup_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.hpp"
#include "platform/processes.hpp"

// Each benchmark run starts its program several times on a fresh home, waits for a probe line on
// the child's stderr, then adds up the memory of the processes below the launcher. Good samples
// gather in g_samples under the run's name, and main compares the two lists once the benchmarks
// have ended. A start that shows no probe line is marked by a negative time and is kept out of the
// samples.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double startup_ms = 0;
  double ui_rss_mb = 0;
  double web_rss_mb = 0;
};

// Keyed by the name given to BM_Startup ("floor" or "pelmar"); main reads it by the same names, so
// both places must change together.
std::map<std::string, std::vector<Sample>> g_samples;

double rss_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value follows in kB, and stod skips the blanks before it and stops at the unit: "VmRSS:
    // 204800 kB" gives 204800 / 1024 = 200 MB.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  // A process that has already ended, or has no VmRSS line, adds nothing to the sum.
  return 0;
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name stands in parentheses and may itself hold blanks or a ')', so the fields are
  // counted from the last one. In "42 (a) b) S 7" the text after it starts at "S 7", which gives
  // parent 7.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// Climbs from pid through its parents until it meets root. It also answers true for root itself,
// and a process that vanishes on the way gives parent 0, which ends the climb; the cap of 32 steps
// bounds it even if pids change meanwhile.
bool descends_from(pid_t pid, pid_t root) {
  for (int depth = 0; pid > 1 && depth < 32; ++depth) {
    if (pid == root) return true;
    pid = parent_of(pid);
  }
  return false;
}

// One start of `exe` in a pid namespace of its own (so the program's instance sweep sees only
// itself), with a fresh home; measures until the probe line, then the memory after settling.
Sample start_once(const fs::path& exe, const fs::path& home) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that adddup2 puts on
  // its stderr.
  if (pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // The XDG_ variables could lead the program back to the user's own folders despite the new
    // HOME, so they go too.
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
    env_text.push_back(entry);
  }
  env_text.push_back("HOME=" + home.string());
  env_text.push_back("PELMAR_STARTUP_PROBE=1");
  env_text.push_back("NO_AT_BRIDGE=1");
  std::vector<char*> envp;
  // envp points into the strings of env_text, which must not grow or change from here until the
  // spawn.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = exe.string();
  // The shell gets the program's path as $0 and runs it quoted, so blanks in the path do no harm.
  // With --kill-child, the end of unshare also ends the first process of the namespace, and the
  // kernel then ends the rest.
  std::vector<std::string> args = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sh", "-c", "\"$0\"", program};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Sample sample;
  auto t0 = Clock::now();
  pid_t launcher = 0;
  if (posix_spawnp(&launcher, "unshare", &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or read would never report the end of the stream after
  // the child's side has closed.
  close(out[1]);
  std::string seen;
  char buffer[4096];
  bool ready = false;
  while (!ready) {
    pollfd fd{out[0], POLLIN, 0};
    // The 30 seconds count anew for each wait, so a program that keeps writing to stderr extends
    // the total.
    if (poll(&fd, 1, 30000) <= 0) break;
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    // Output is gathered across reads because the probe line may arrive in two pieces.
    seen.append(buffer, static_cast<size_t>(n));
    ready = seen.find("startup-probe: first page request") != std::string::npos;
  }
  sample.startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!ready) sample.startup_ms = -1;

  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (const auto& p : pelmar::platform::list_processes()) {
    // The launcher is unshare itself and belongs to neither sum.
    if (p.pid == launcher || !descends_from(p.pid, launcher)) continue;
    if (p.exe == exe) sample.ui_rss_mb += rss_mb(p.pid);
    // Linux cuts a process name to 15 characters, so "WebKitWebProcess" shows up without its last
    // letter; the prefix test accepts both forms.
    if (p.name.rfind("WebKitWebProces", 0) == 0) sample.web_rss_mb += rss_mb(p.pid);
  }
  kill(launcher, SIGKILL);
  // Reaps the launcher, so no zombie stays behind between iterations.
  waitpid(launcher, nullptr, 0);
  close(out[0]);
  return sample;
}

void BM_Startup(benchmark::State& state, const std::string& name, fs::path exe) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    state.SkipWithError("needs DISPLAY and a session bus (run under xvfb-run -a dbus-run-session)");
    return;
  }
  if (!fs::exists(exe)) {
    state.SkipWithError(("not built: " + exe.string()).c_str());
    return;
  }
  // The pid and the name keep parallel runs and the two benchmarks out of each other's homes.
  fs::path home = fs::temp_directory_path() / ("pelmar-bench-" + std::to_string(getpid()) + "-" + name);
  for (auto _ : state) {
    fs::remove_all(home);
    fs::create_directories(home);
    Sample s = start_once(exe, home);
    if (s.startup_ms < 0) {
      state.SkipWithError("the page never sent its first request");
      break;
    }
    // Manual time leaves the two-second settling and the memory reading out of the reported
    // figure; the library expects seconds.
    state.SetIterationTime(s.startup_ms / 1000.0);
    g_samples[name].push_back(s);
  }
  fs::remove_all(home);
  auto& all = g_samples[name];
  if (all.empty()) return;
  double ui = 0, web = 0;
  for (const auto& s : all) ui += s.ui_rss_mb, web += s.web_rss_mb;
  state.counters["ui_rss_MB"] = ui / all.size();
  state.counters["web_rss_MB"] = web / all.size();
}

double median_startup(const std::vector<Sample>& samples) {
  std::vector<double> v;
  for (const auto& s : samples) v.push_back(s.startup_ms);
  std::sort(v.begin(), v.end());
  // With an even count this takes the upper of the two middle values; five starts use index 2 of
  // the sorted times.
  return v.empty() ? 0 : v[v.size() / 2];
}

double mean_of(const std::vector<Sample>& samples, double Sample::*field) {
  double sum = 0;
  for (const auto& s : samples) sum += s.*field;
  return samples.empty() ? 0 : sum / samples.size();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path bench_dir = pelmar::platform::executable_dir();
  benchmark::RegisterBenchmark("startup/floor_webkitgtk", BM_Startup, std::string("floor"), bench_dir / "minimal_webview")
      ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("startup/pelmar", BM_Startup, std::string("pelmar"), bench_dir.parent_path() / "pelmar")
      ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& floor = g_samples["floor"];
  const auto& app = g_samples["pelmar"];
  // Either list stays empty when a filter left its benchmark out or it was skipped, and then there
  // is no ratio to print.
  if (floor.empty() || app.empty()) return 0;
  double f = median_startup(floor), a = median_startup(app);
  std::printf("\nstart-up (median, exec to first page request): pelmar %.0f ms, floor %.0f ms, ratio %.2fx (goal <= 1.30x)\n", a, f, a / f);
  double fu = mean_of(floor, &Sample::ui_rss_mb), au = mean_of(app, &Sample::ui_rss_mb);
  double fw = mean_of(floor, &Sample::web_rss_mb), aw = mean_of(app, &Sample::web_rss_mb);
  std::printf("native process RSS: pelmar %.1f MB, floor %.1f MB, ratio %.2fx, %+.1f MB (goal <= +30 MB)\n", au, fu, au / fu, au - fu);
  std::printf("web process RSS:    pelmar %.1f MB, floor %.1f MB, ratio %.2fx\n", aw, fw, aw / fw);
  return 0;
}
