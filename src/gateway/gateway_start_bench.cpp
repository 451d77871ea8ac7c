// Cold start of the bundled gateway on a fresh gateway home, and connect_gateway from call to
// Authenticated, from a stopped gateway and against a running one.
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

#include "gateway/gateway_commands.hpp"
#include "gateway/supervisor.hpp"
#include "lib/silent_app_handle.hpp"
#include "platform/paths.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A throw-away gateway home that keeps the gateway on 127.0.0.1, under the machine-wide port lock.
class FreshHome {
 public:
  FreshHome() : lock_(::open("/tmp/pelmar-port-18789.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    locked_ = lock_ >= 0 && ::flock(lock_, LOCK_EX) == 0;
    std::string pattern = (fs::temp_directory_path() / "pelmar-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    ::setenv("OPENCLAW_HOME", dir_.c_str(), 1);
    ::setenv("HOME", dir_.c_str(), 1);
    const auto build_dir = pelmar::platform::executable_dir().parent_path();
    pelmar::platform::set_path_overrides({.profile = dir_ / "profile", .executable_dir = build_dir});
    fs::create_directories(dir_ / "profile/.pelmar");
    std::ofstream(dir_ / "profile/.pelmar/v81_upgrade_done") << "v81";
  }
  ~FreshHome() {
    pelmar::gateway::stop_gateway_process();
    pelmar::platform::set_path_overrides({});
    fs::remove_all(dir_);
    if (lock_ >= 0) ::close(lock_);
  }
  bool locked() const { return locked_; }

  // Stops the gateway and writes a new home with nothing but the gateway's own settings.
  void reset() {
    pelmar::gateway::stop_gateway_process();
    while (pelmar::gateway::gateway_port_open()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs::remove_all(dir_ / ".openclaw");
    fs::create_directories(dir_ / ".openclaw");
    std::ofstream(dir_ / ".openclaw/openclaw.json")
        << R"({"gateway": {"auth": {"mode": "token", "token": "0123456789abcdef0123456789abcdef"},)"
           R"( "bind": "loopback", "mode": "local", "port": 18789}})";
  }

 private:
  int lock_;
  bool locked_ = false;
  fs::path dir_;
};

bool wait_port_open(std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!pelmar::gateway::gateway_port_open() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pelmar::gateway::gateway_port_open();
}

void BM_GatewayColdStart(benchmark::State& state) {
  FreshHome home;
  if (!home.locked()) return state.SkipWithError("cannot take the port lock");
  for (auto _ : state) {
    state.PauseTiming();
    home.reset();
    state.ResumeTiming();
    pelmar::gateway::ensure_gateway_running();
    if (!wait_port_open(std::chrono::seconds(180))) state.SkipWithError("the gateway's port never answered");
  }
}
BENCHMARK(BM_GatewayColdStart)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// connect_gateway as the page calls it. Argument 1: the gateway is stopped first (a cold start),
// 0: it already runs and is ready, and only the checks and the handshake are timed.
void BM_ConnectToAuthenticated(benchmark::State& state) {
  const bool cold = state.range(0) == 1;
  FreshHome home;
  if (!home.locked()) return state.SkipWithError("cannot take the port lock");
  home.reset();
  auto app = std::make_shared<pelmar::SilentAppHandle>();
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) {
      home.reset();
    } else {
      // A first client waits out the start, so the timed one meets a gateway that is ready.
      auto first = pelmar::gateway::manage_gateway_client();
      if (auto ready = pelmar::gateway::connect_gateway(first, app, std::nullopt, std::nullopt); !ready)
        state.SkipWithError(ready.error().c_str());
      pelmar::gateway::disconnect_gateway(*first);
    }
    auto client = pelmar::gateway::manage_gateway_client();
    state.ResumeTiming();
    auto connected = pelmar::gateway::connect_gateway(client, app, std::nullopt, std::nullopt);
    state.PauseTiming();
    if (!connected) state.SkipWithError(connected.error().c_str());
    pelmar::gateway::disconnect_gateway(*client);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectToAuthenticated)
    ->ArgName("cold")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
