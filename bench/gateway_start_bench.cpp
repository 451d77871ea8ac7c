// Cold start of the bundled gateway on a fresh gateway home, and connect_gateway from call to
// Authenticated, from a stopped gateway and against a running one.
//   build/release/bench/gateway_start_bench [--benchmark_repetitions=N]
// Needs runtime/ beside build/release (tools/setup.sh, then a build). Waits for the machine-wide
// port lock that the tests use.
#include <benchmark/benchmark.h>

#include "bench_home.hpp"
#include "gateway/gateway_commands.hpp"
#include "gateway/supervisor.hpp"
#include "support/real_gateway.hpp"

namespace {

using namespace pelmar::bench;

// A throw-away home under the port lock, reset to nothing but the gateway's own settings.
struct FreshHome : BenchHome {
  void reset() {
    stop_gateway();
    clear();
    write_gateway_only_config();
  }
};

bool wait_port_open(std::chrono::seconds limit) { return pelmar::testing::wait_gateway_port(true, limit); }

void BM_GatewayColdStart(benchmark::State& state) {
  FreshHome home;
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
  home.reset();
  auto app = std::make_shared<SilentAppHandle>();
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
