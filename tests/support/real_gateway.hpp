#pragma once
// The gateway of a runtime folder, run for a test with a throw-away home: started detached on
// 127.0.0.1:18789, its output in <home>/gateway.log, and stopped with every helper process it
// started when the object goes. Hold a GatewayPortLock for the object's whole life.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace pelmar::testing {

// True once 127.0.0.1:18789 answers (or stops answering, for answering == false) within limit.
bool wait_gateway_port(bool answering, std::chrono::milliseconds limit);

// Environment that keeps the gateway off the network: no update or catalogue checks, and a
// package registry on a closed local port for the plugin installs it attempts on its own.
std::map<std::string, std::string> offline_gateway_env();

class RealGatewayProcess {
 public:
  // Runs "<runtime>/node/bin/node <runtime>/openclaw/openclaw.mjs gateway run --allow-unconfigured"
  // with OPENCLAW_HOME and HOME set to home (and extra_env added); the caller writes
  // <home>/.openclaw/openclaw.json first.
  RealGatewayProcess(const std::filesystem::path& runtime, const std::filesystem::path& home,
                     std::map<std::string, std::string> extra_env = offline_gateway_env());
  ~RealGatewayProcess();
  RealGatewayProcess(const RealGatewayProcess&) = delete;
  RealGatewayProcess& operator=(const RealGatewayProcess&) = delete;

  // 0 when it could not be started; error() says why.
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  std::filesystem::path log_path() const { return home_ / "gateway.log"; }
  std::string log() const;

  // SIGTERM to the gateway and its helpers, SIGKILL to whatever remains; true when the port is
  // free afterwards. Safe to call more than once.
  bool stop();

 private:
  std::filesystem::path home_;
  pid_t pid_ = 0;
  std::string error_;
};

}  // namespace pelmar::testing
