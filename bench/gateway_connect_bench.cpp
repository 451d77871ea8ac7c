// connect_gateway against a running, ready gateway, step by step, against the handshake alone
// on the same gateway (the anchor), for a gateway this run started and one an earlier run left.
//   build/release/bench/gateway_connect_bench [rounds]
// Needs runtime/ beside build/release (tools/setup.sh, then a build). Waits for the port lock.
#include <cstdio>
#include <cstdlib>

#include "bench_home.hpp"
#include "gateway/gateway_commands.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/supervisor.hpp"

namespace {

using namespace pelmar;
using namespace pelmar::bench;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

template <class F>
double time_ms(F&& work) {
  const auto start = Clock::now();
  work();
  return Millis(Clock::now() - start).count();
}

// The steps connect_gateway takes, each timed on its own in the order it takes them.
struct Steps {
  std::vector<double> ensure, watch, probe, token, handshake, serving;
  double sum() const {
    return median(ensure) + median(watch) + median(probe) + median(token) + median(handshake) + median(serving);
  }
};

void time_steps(Steps& steps, const std::shared_ptr<SilentAppHandle>& app) {
  steps.ensure.push_back(time_ms([] { gateway::ensure_gateway_running(); }));
  steps.watch.push_back(time_ms([] { (void)gateway::check_gateway_start(); }));
  steps.probe.push_back(time_ms([] { (void)gateway::gateway_port_open(); }));
  std::string token;
  steps.token.push_back(time_ms([&] { token = gateway::read_gateway_token(); }));
  auto bare = gateway::GatewayClient::create({.token = token});
  steps.handshake.push_back(time_ms([&] {
    (void)gateway::gateway_connect(bare, std::string(gateway::kDefaultGatewayUrl), token, "zh-CN", app);
  }));
  steps.serving.push_back(time_ms([] { gateway::note_gateway_serving(); }));
  gateway::disconnect_gateway(*bare);
}

void measure(const char* what, int rounds) {
  auto app = std::make_shared<SilentAppHandle>();
  std::vector<double> connect;
  Steps steps;
  for (int round = 0; round < rounds; ++round) {
    // Alternating which comes first, so neither always meets a gateway that just closed a connection.
    if (round % 2 == 1) time_steps(steps, app);
    auto client = gateway::manage_gateway_client();
    bool ok = true;
    connect.push_back(time_ms([&] { ok = gateway::connect_gateway(client, app, std::nullopt, std::nullopt).has_value(); }));
    gateway::disconnect_gateway(*client);
    if (!ok) {
      std::printf("%s: connect_gateway failed\n", what);
      return;
    }
    if (round % 2 == 0) time_steps(steps, app);
  }
  const double anchor = median(steps.handshake);
  std::printf("%s: connect_gateway %.1f ms (goal <= 150 ms), handshake alone %.1f ms, ratio %.2fx; "
              "steps: ensure_gateway_running %.1f ms, start check %.2f ms, port probe %.2f ms, token read %.2f ms, "
              "serving note %.2f ms, sum of steps %.1f ms (medians of %d)\n",
              what, median(connect), anchor, median(connect) / anchor, median(steps.ensure), median(steps.watch),
              median(steps.probe), median(steps.token), median(steps.serving), steps.sum(), rounds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  BenchHome home;
  home.write_gateway_only_config();

  // As an earlier run of the program leaves it: not our child, found through the port holders.
  if (!start_foreign_gateway() || wait_ready_ms(kToken, std::chrono::seconds(240)) < 0) {
    std::printf("the gateway never got ready; see %s\n", home.gateway_log().c_str());
    return 1;
  }
  measure("gateway of an earlier run", rounds);
  home.stop_gateway();

  // Started by this run, as start-up does before the page connects.
  gateway::ensure_gateway_running();
  if (wait_ready_ms(kToken, std::chrono::seconds(240)) < 0) {
    std::printf("the gateway never got ready; see %s\n", home.gateway_log().c_str());
    return 1;
  }
  measure("gateway started by this run", rounds);
  return 0;
}
