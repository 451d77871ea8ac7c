// Package download from the local update-server stand-in: throughput against `curl -o` of the
// same URL, and the process's peak memory during the download against the package's size.
//   build/release/bench/package_download_bench [--benchmark_repetitions=N]
// Needs node (the stand-in) and curl.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "platform/processes.hpp"
#include "updater/package_download.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kPackageBytes = 200ull * 1024 * 1024;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Climbs from the executable's directory and takes the first ancestor that holds the script, or
// gives an empty path. The root is its own parent, so the check inside the loop is what ends the
// climb there.
fs::path find_script() {
  for (fs::path dir = pelmar::platform::executable_dir(); !dir.empty(); dir = dir.parent_path()) {
    auto candidate = dir / "tools/stand-ins/update-server.mjs";
    if (fs::exists(candidate)) return candidate;
    if (dir == dir.parent_path()) break;
  }
  return {};
}

// The stand-in for the whole run, started on first use.
struct StandIn {
  fs::path dir;
  pid_t pid = 0;
  int port = 0;

  // Leaves port at 0 when node can't be started or prints no port in time; the benchmark tests for
  // that before it uses the server.
  StandIn() {
    std::string pattern = (fs::temp_directory_path() / "pelmar-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    pelmar::platform::DetachedOptions options;
    options.argv = {"node", find_script().string()};
    options.output_file = dir / "out.txt";
    auto started = pelmar::platform::start_detached(options);
    if (!started) return;
    pid = started->pid;
    // Up to 500 looks, 20 ms apart, give the server about 10 s to print its port.
    for (int i = 0; i < 500 && port == 0; ++i) {
      auto text = slurp(dir / "out.txt");
      // The quoted key with its colon is 7 characters long, so the number is looked for from at +
      // 7, and stoi stops after the digits.
      if (auto at = text.find("\"port\":"); at != std::string::npos) port = std::stoi(text.substr(at + 7));
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~StandIn() {
    // pid is still 0 if the start failed. The process is killed before the directory holding its
    // output file goes.
    if (pid) (void)pelmar::platform::kill_process(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string url() const { return origin() + "/generated/" + std::to_string(kPackageBytes); }
};

StandIn& stand_in() {
  static StandIn instance;
  return instance;
}

// Peak resident memory since the last reset, in bytes.
long long peak_rss() {
  // The kernel gives this figure in kB after a 6-character label: "VmHWM: 20480 kB" becomes 20480
  // * 1024 = 20971520 bytes.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

// Writing 5 sets the kernel's peak mark back to the current resident size. The temporary stream
// closes at the end of the statement, so the reset is done before the next read.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_PackageDownloadVsCurl(benchmark::State& state) {
  auto& server = stand_in();
  if (server.port == 0) {
    state.SkipWithError("the update-server stand-in did not start");
    return;
  }
  // Packages are fetched from the update server only.
  ::setenv("PELMAR_API", server.origin().c_str(), 1);
  const fs::path curl_target = server.dir / "curl.bin";
  double ours_total = 0, curl_total = 0;
  long long peak_over_start = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    pelmar::platform::ChildOptions curl_run;
    curl_run.argv = {"curl", "-s", "-o", curl_target.string(), server.url()};
    auto curl = pelmar::platform::run_child(curl_run);
    double curl_seconds = seconds_since(start);
    if (!curl || !curl->success()) {
      state.SkipWithError("curl failed");
      return;
    }

    // Without the reset, a higher peak from an earlier round would hide this round's growth. Read
    // straight afterwards, the peak is about what the process holds now, which makes it the
    // baseline.
    reset_peak_rss();
    const long long before = peak_rss();
    start = Clock::now();
    auto file = pelmar::updater::download_package(server.url(), "deb");
    double ours_seconds = seconds_since(start);
    if (!file) {
      state.SkipWithError(file.error().c_str());
      return;
    }
    peak_over_start = std::max(peak_over_start, peak_rss() - before);
    if (fs::file_size(*file) != kPackageBytes) state.SkipWithError("short download");
    pelmar::updater::remove_downloaded_package(*file);
    // With UseManualTime this value is the reported time, so the curl run, the size check and the
    // removal stay out of it.
    state.SetIterationTime(ours_seconds);
    ours_total += ours_seconds;
    curl_total += curl_seconds;
  }
  const double n = static_cast<double>(state.iterations());
  const double mib = static_cast<double>(kPackageBytes) / (1024 * 1024);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
  // Five rounds taking 2.5 s in all average 0.5 s, which gives 200 / 0.5 = 400 MiB/s.
  state.counters["ours_MiB_s"] = mib / (ours_total / n);
  state.counters["curl_MiB_s"] = mib / (curl_total / n);
  // Above 1 means our download was faster: 2 s for curl against 2.5 s for ours gives 0.8.
  state.counters["ratio_vs_curl"] = curl_total / ours_total;
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_over_start) / (1024 * 1024);
  // Growth of 20 MiB gives 0.1; a package held whole in memory would bring this to about 1.
  state.counters["peak_over_package"] = static_cast<double>(peak_over_start) / static_cast<double>(kPackageBytes);
  fs::remove(curl_target);
}
BENCHMARK(BM_PackageDownloadVsCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
