/*
 * Points the whole process at a temporary home through environment variables and path overrides,
 * then starts, stops and times the gateway there. The constructor stops any gateway before a
 * benchmark begins, and the destructor does so again before it deletes the folder.
 * start_foreign_gateway returns without waiting for the gateway to be ready, so wait_ready_ms is
 * called right after it to time the first accepted handshake.
 */
#include "bench_home.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "gateway/openclaw_home.hpp"
#include "gateway/supervisor.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "shell/app_data.hpp"
#include "support/real_gateway.hpp"

namespace pelmar::bench {

namespace fs = std::filesystem;

BenchHome::BenchHome() {
  std::string pattern = (fs::temp_directory_path() / "pelmar-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
  // buffer.
  dir_ = ::mkdtemp(pattern.data());
  ::setenv("OPENCLAW_HOME", dir_.c_str(), 1);
  ::setenv("HOME", dir_.c_str(), 1);
  for (const auto& [name, value] : testing::offline_gateway_env()) ::setenv(name.c_str(), value.c_str(), 1);
  platform::set_path_overrides({.profile = dir_ / "profile", .executable_dir = testing::gateway_runtime_dir().parent_path()});
  fs::create_directories(dir_ / "profile" / ".pelmar");
  // The one-time upgrade is not what these figures are about.
  std::ofstream(dir_ / "profile" / ".pelmar" / "v81_upgrade_done") << "v81";
  stop_gateway();
}

BenchHome::~BenchHome() {
  // The gateway has to stop before its home is deleted, or it could still be writing files there.
  stop_gateway();
  platform::set_path_overrides({});
  // With an error_code, a failed removal is not thrown out of the destructor, which would end the
  // program.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

fs::path BenchHome::gateway_log() const { return app_log_dir() / "gateway.log"; }

void BenchHome::stop_gateway() const {
  gateway::stop_gateway_process();
  testing::wait_gateway_port(false, std::chrono::seconds(20));
}

void BenchHome::write_gateway_only_config() const {
  fs::create_directories(dir_ / ".openclaw");
  std::ofstream(config_path()) << testing::loopback_gateway_config("0123456789abcdef0123456789abcdef").dump(2);
}

void BenchHome::clear() const {
  std::error_code ec;
  fs::remove_all(dir_ / ".openclaw", ec);
}

bool start_foreign_gateway() {
  auto node = gateway::local_node_path();
  auto runtime = gateway::local_runtime_dir();
  if (!node || !runtime) return false;
  fs::create_directories(app_log_dir());
  return platform::start_detached({.argv = gateway::gateway_command(*node, gateway::gateway_entry_script(*runtime)),
                                   .output_file = app_log_dir() / "gateway.log"})
      .has_value();
}

double wait_ready_ms(const std::string& token, std::chrono::seconds limit) {
  const auto start = Clock::now();
  auto app = std::make_shared<SilentAppHandle>();
  // The limit is checked only between attempts, so one begun just before it may end later and
  // still count.
  while (Clock::now() - start < limit) {
    auto client = gateway::GatewayClient::create({.token = token});
    if (gateway::gateway_connect(client, std::string(gateway::kDefaultGatewayUrl), token, "zh-CN", app)) {
      // Taken before the disconnect, so closing the connection is not part of the figure.
      const double took = Millis(Clock::now() - start).count();
      gateway::disconnect_gateway(*client);
      return took;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // An even count gives the upper of the two middle values: for 1, 2, 3, 4 the index is 2 and the
  // result 3.
  return values[values.size() / 2];
}

}  // namespace pelmar::bench
