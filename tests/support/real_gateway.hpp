#pragma once
// The real gateway of the build's runtime folder, run on a throw-away home for a test.
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace pelmar::testing {

// runtime/ beside the build's executables, as the build installs it.
std::filesystem::path gateway_runtime_dir();
// True when the runtime's node and the gateway's entry script are there.
bool gateway_runtime_present();

// The gateway settings of a test home: token auth, local mode, 127.0.0.1:18789 only, and no
// update check or model catalogue refresh.
nlohmann::json loopback_gateway_config(const std::string& token);

// Environment that keeps the gateway off the network: no update checks, and a package registry
// on a closed local port with npm offline for the plugin installs it attempts on its own.
std::map<std::string, std::string> offline_gateway_env();

// Waits until 127.0.0.1:18789 accepts (or, with `answering` false, refuses) TCP connections.
bool wait_gateway_port(bool answering, std::chrono::milliseconds limit);

// `gateway run` started detached from the runtime folder with OPENCLAW_HOME=home, the offline
// environment above and the program's own gateway environment. Its end stops the gateway, the
// processes it started and any gateway of this runtime it restarted into, and waits until the
// port is free. Run the suite OWN_NETWORK (tests/CMakeLists.txt) and hold a GatewayPortLock for
// the gateway's whole life.
class RunningGateway {
 public:
  RunningGateway(const std::filesystem::path& home, const std::filesystem::path& user_home,
                 const std::filesystem::path& log_file);
  ~RunningGateway();
  RunningGateway(const RunningGateway&) = delete;
  RunningGateway& operator=(const RunningGateway&) = delete;

  pid_t pid() const { return pid_; }
  // Why the start failed; empty when it started.
  const std::string& error() const { return error_; }
  // Waits for the port to answer; false (with the log in `why`) when it never did.
  bool wait_listening(std::chrono::milliseconds limit, std::string* why = nullptr) const;

 private:
  pid_t pid_ = 0;
  std::string error_;
  std::filesystem::path log_file_;
};

}  // namespace pelmar::testing
