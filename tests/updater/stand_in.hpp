#pragma once
// The update-server stand-in (tools/stand-ins/update-server.mjs) for one test, and the
// recording doubles of the installer's collaborators.
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "platform/installer_runner.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "updater/installers.hpp"

namespace pelmar::testing {

class UpdateServerStandIn {
 public:
  // config: {version?, version_status?, files?: {name: text}, faults?: {path: [...]}}
  explicit UpdateServerStandIn(const nlohmann::json& config = nlohmann::json::object());
  ~UpdateServerStandIn();
  UpdateServerStandIn(const UpdateServerStandIn&) = delete;
  UpdateServerStandIn& operator=(const UpdateServerStandIn&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Every request served so far: {t, method, path, range}.
  std::vector<nlohmann::json> requests() const;

  // Changes what it serves from now on (through its control routes).
  void set_version(const std::string& document, int status = 200);
  void put_file(const std::string& name, const std::string& content);
  void add_faults(const std::string& path, const nlohmann::json& faults);

 private:
  TempDir dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// Messages logged at `level` that contain `needle`.
int count_logged(const LogCapture& log, log::Level level, const std::string& needle);

struct Events {
  std::vector<std::string> list;
  void add(std::string e) { list.push_back(std::move(e)); }
};

class RecordingRunner : public platform::InstallerRunner {
 public:
  explicit RecordingRunner(Events& events) : events_(events) {}
  std::vector<platform::InstallerCommand> runs;
  std::vector<std::filesystem::path> launches;
  // Answer for each run; by default exit 0 (chmod really sets +x, so file modes can be checked).
  std::function<Result<platform::InstallerExit>(const platform::InstallerCommand&)> answer;

  Result<platform::InstallerExit> run(const platform::InstallerCommand& command) override;
  Status launch(const std::filesystem::path& program) override;

 private:
  Events& events_;
};

class RecordingGateway : public updater::GatewayControl {
 public:
  explicit RecordingGateway(Events& events) : events_(events) {}
  void stop() override { events_.add("gateway.stop"); }
  void start() override { events_.add("gateway.start"); }

 private:
  Events& events_;
};

class RecordingApp : public AppHandle {
 public:
  explicit RecordingApp(Events& events) : events_(events) {}
  void emit(const std::string& event, const nlohmann::json&) override { events_.add("emit " + event); }
  void post_to_main(std::function<void()> work) override { work(); }
  void exit(int code) override { events_.add("app.exit " + std::to_string(code)); }
  void restart() override { events_.add("app.restart"); }

 private:
  Events& events_;
};

// Download options that record the waits instead of sleeping.
struct RecordedWaits {
  std::vector<std::chrono::milliseconds> waits;
  updater::DownloadOptions options(std::chrono::milliseconds attempt_timeout = std::chrono::seconds(20));
};

}  // namespace pelmar::testing
