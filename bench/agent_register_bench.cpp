// Registering a bot's agent with a running gateway, as the bot manager does: through the gateway's
// "agents.create" request (connected), against the anchor of the command line's `agents add`
// (the road taken without a connection), measured in the same run on the same gateway.
//   build/release/bench/agent_register_bench
// Needs runtime/ beside build/release. Waits for the machine-wide port lock that the tests use.
#include <benchmark/benchmark.h>

#include <atomic>

#include "agents/agents.hpp"
#include "bench_home.hpp"
#include "gateway/gateway_commands.hpp"

namespace {

using namespace pelmar::bench;

// One gateway on a throw-away home for the whole run, and a client connected to it.
struct RunningGateway {
  BenchHome home;
  std::shared_ptr<pelmar::gateway::GatewayClient> client;
  std::string error;

  RunningGateway() {
    home.write_gateway_only_config();
    client = pelmar::gateway::manage_gateway_client();
    auto connected = pelmar::gateway::connect_gateway(client, std::make_shared<SilentAppHandle>(), std::nullopt, std::nullopt);
    if (!connected) error = connected.error();
  }
  ~RunningGateway() {
    if (client) pelmar::gateway::disconnect_gateway(*client);
  }
};

RunningGateway& gateway() {
  static RunningGateway running;
  return running;
}

std::string next_id(const char* road) {
  static std::atomic<int> n{0};
  return std::string(road) + std::to_string(++n);
}

// Argument 1: connected, through "agents.create"; 0: the command line, the anchor.
void BM_RegisterAgent(benchmark::State& state) {
  auto& running = gateway();
  if (!running.error.empty()) return state.SkipWithError(running.error.c_str());
  const bool connected = state.range(0) == 1;
  auto offline = pelmar::gateway::GatewayClient::create(pelmar::gateway::GatewayConfig{.url = "ws://127.0.0.1:9"});
  auto& client = connected ? *running.client : *offline;
  const auto env = pelmar::agents::default_agent_environment();
  for (auto _ : state) {
    auto id = next_id(connected ? "rpc" : "cli");
    auto registered = pelmar::agents::register_openclaw_agent(client, id, "基准", "# Bench\n", env);
    if (!registered) state.SkipWithError(registered.error().c_str());
  }
}
BENCHMARK(BM_RegisterAgent)
    ->ArgName("connected")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Prints the figure as the ratio of the connected road to the command line's.
  struct Ratio : benchmark::ConsoleReporter {
    double cli = 0, rpc = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& run : runs) {
        const double ms = run.GetAdjustedRealTime();
        if (run.benchmark_name().find("connected:0") != std::string::npos) cli = ms;
        if (run.benchmark_name().find("connected:1") != std::string::npos) rpc = ms;
      }
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.cli > 0 && reporter.rpc > 0)
    std::printf("agents.create / command line: %.4f (%.1f ms against %.1f ms)\n", reporter.rpc / reporter.cli,
                reporter.rpc, reporter.cli);
  benchmark::Shutdown();
  return 0;
}
