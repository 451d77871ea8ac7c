// Cold start of the bundled gateway: from ensure_gateway_running on a fresh gateway home until
// 127.0.0.1:18789 answers. Each iteration stops the gateway again.
//   build/release/bench/gateway_start_bench [--benchmark_repetitions=N]
// Needs runtime/ beside build/release (tools/setup.sh, then a build). Waits for the machine-wide
// port lock that the tests use.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "gateway/supervisor.hpp"
#include "platform/paths.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void BM_GatewayColdStart(benchmark::State& state) {
  const int lock = ::open("/tmp/pelmar-port-18789.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    state.SkipWithError("cannot take the port lock");
    return;
  }
  const auto build_dir = pelmar::platform::executable_dir().parent_path();
  std::string pattern = (fs::temp_directory_path() / "pelmar-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  ::setenv("OPENCLAW_HOME", dir.c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  pelmar::platform::set_path_overrides({.profile = dir / "profile", .executable_dir = build_dir});
  fs::create_directories(dir / "profile/.pelmar");
  std::ofstream(dir / "profile/.pelmar/v81_upgrade_done") << "v81";
  for (auto _ : state) {
    state.PauseTiming();
    pelmar::gateway::stop_gateway_process();
    while (pelmar::gateway::gateway_port_open()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs::remove_all(dir / ".openclaw");
    fs::create_directories(dir / ".openclaw");
    std::ofstream(dir / ".openclaw/openclaw.json")
        << R"({"gateway": {"auth": {"mode": "token", "token": "0123456789abcdef0123456789abcdef"},)"
           R"( "bind": "loopback", "mode": "local", "port": 18789}})";
    state.ResumeTiming();
    pelmar::gateway::ensure_gateway_running();
    const auto limit = Clock::now() + std::chrono::seconds(180);
    while (!pelmar::gateway::gateway_port_open() && Clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!pelmar::gateway::gateway_port_open()) state.SkipWithError("the gateway's port never answered");
  }
  pelmar::gateway::stop_gateway_process();
  pelmar::platform::set_path_overrides({});
  fs::remove_all(dir);
  ::close(lock);
}
BENCHMARK(BM_GatewayColdStart)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
