#pragma once
// What the gateway benchmarks share: a throw-away home under the machine-wide port lock, the
// bundled gateway started as an earlier run of the program would have left it, and the
// gateway's own start-to-ready time, the anchor the figures are compared with.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/gateway_client.hpp"
#include "lib/silent_app_handle.hpp"
#include "support/port_lock.hpp"

namespace pelmar::bench {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

using pelmar::SilentAppHandle;

// HOME and OPENCLAW_HOME in a temporary folder, the profile under it, and the build's runtime.
class BenchHome {
 public:
  BenchHome();
  ~BenchHome();
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path config_path() const { return dir_ / ".openclaw" / "openclaw.json"; }
  std::filesystem::path gateway_log() const;
  // Stops every gateway on the port and waits until it is free.
  void stop_gateway() const;
  // A home with nothing but the gateway's own settings (token, loopback, local).
  void write_gateway_only_config() const;
  // Nothing in the gateway's home: a first run.
  void clear() const;

 private:
  testing::GatewayPortLock lock_;
  std::filesystem::path dir_;
};

// `gateway run` started the way the program starts it, but not as our child: what an earlier
// run of the program leaves behind.
bool start_foreign_gateway();

// The handshake retried until the gateway accepts it, from now: the gateway's own time from its
// start to ready when called right after starting it. Negative when it never got ready.
double wait_ready_ms(const std::string& token, std::chrono::seconds limit);

double median(std::vector<double> values);

}  // namespace pelmar::bench
