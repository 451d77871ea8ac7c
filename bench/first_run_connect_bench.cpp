// The first run on a fresh home: the page connects (starting the gateway), the wizard saves a
// provider a few seconds into the gateway's start, and the connect ends on the new
// configuration. Printed: from the save to connected, against the gateway's own time from its
// start to ready on the same home (the anchor, measured in the same round); goal: anchor + 2 s.
//   build/release/bench/first_run_connect_bench [rounds] [seconds from start to save]
// Needs runtime/ beside build/release. Waits for the port lock.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "bench_home.hpp"
#include "gateway/gateway_commands.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/supervisor.hpp"
#include "gateway_config/config_commands.hpp"

int main(int argc, char** argv) {
  using namespace pelmar;
  using namespace pelmar::bench;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double save_after_s = argc > 2 ? std::atof(argv[2]) : 3.0;
  BenchHome home;
  auto app = std::make_shared<SilentAppHandle>();
  std::vector<double> to_connected, anchor;
  for (int round = 0; round < rounds; ++round) {
    home.stop_gateway();
    home.clear();
    auto client = gateway::manage_gateway_client();
    const auto started = Clock::now();
    auto pending = std::async(std::launch::async, [&] { return gateway::connect_gateway(client, app, std::nullopt, std::nullopt); });
    std::this_thread::sleep_for(std::chrono::duration<double>(save_after_s));
    const auto saved = Clock::now();
    auto answer = gateway_config::configure_ai_provider(*client, "deepseek", "sk-bench", std::string("http://127.0.0.1:9/v1"));
    auto connected = pending.get();
    const auto done = Clock::now();
    gateway::disconnect_gateway(*client);
    if (!answer || !connected) {
      std::printf("round %d failed: %s; see %s\n", round + 1, (!answer ? answer.error() : connected.error()).c_str(),
                  home.gateway_log().c_str());
      return 1;
    }
    to_connected.push_back(Millis(done - saved).count());

    // The anchor: the same gateway on the same, now configured home, started and asked until ready.
    home.stop_gateway();
    if (!start_foreign_gateway()) return 1;
    const double ready = wait_ready_ms(gateway::read_gateway_token(), std::chrono::seconds(240));
    if (ready < 0) return 1;
    anchor.push_back(ready);
    std::printf("round %d: start to save %.1f s, save to connected %.1f s, gateway start to ready %.1f s\n", round + 1,
                Millis(saved - started).count() / 1000, to_connected.back() / 1000, ready / 1000);
  }
  const double took = median(to_connected), ready = median(anchor);
  std::printf("first run: save to connected %.1f s, gateway start to ready %.1f s, ratio %.2fx, difference %+.1f s "
              "(goal <= +2 s; medians of %d)\n",
              took / 1000, ready / 1000, took / ready, (took - ready) / 1000, rounds);
  return 0;
}
