/*
 * Runs a node server as a child process for one test and steers it over HTTP, and implements
 * recorders that note calls for the test to check. The constructor hands the server its
 * configuration in a file, then polls its output until a port appears; base() is usable only after
 * that. What was served is read back from the log file the server is told to write. The recorders
 * append to a shared Events list, so a test can check the order of calls across several
 * collaborators.
 */
#include "stand_in.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/processes.hpp"
#include "shell/http_client.hpp"

namespace pelmar::testing {

namespace fs = std::filesystem;

UpdateServerStandIn::UpdateServerStandIn(const nlohmann::json& config) {
  write_file(dir_ / "config.json", config.dump());
  platform::DetachedOptions options;
  options.argv = {"node", UPDATE_SERVER_SCRIPT, "--config", (dir_ / "config.json").string(), "--log",
                  (dir_ / "requests.log").string()};
  options.output_file = dir_ / "out.txt";
  auto started = platform::start_detached(options);
  if (!started) throw std::runtime_error("cannot start the update-server stand-in: " + started.error());
  pid_ = started->pid;
  // At most 500 rounds with 20 ms pauses, so about ten seconds. Each round reads the output from
  // its start again, so a line that was half written last time is seen whole later.
  for (int i = 0; i < 500 && port_ == 0; ++i) {
    std::istringstream lines(read_file(dir_ / "out.txt"));
    for (std::string line; std::getline(lines, line);) {
      // With exceptions off, text that is not JSON gives a discarded value, which is not an
      // object, so other output is skipped.
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.contains("port")) port_ = parsed["port"].get<int>();
    }
    if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A constructor that throws never reaches the destructor, so the child has to be killed here.
  if (port_ == 0) {
    (void)platform::kill_process(pid_, SIGKILL);
    throw std::runtime_error("the update-server stand-in did not start: " + read_file(dir_ / "out.txt"));
  }
}

UpdateServerStandIn::~UpdateServerStandIn() {
  if (pid_ > 0) (void)platform::kill_process(pid_, SIGKILL);
}

std::vector<nlohmann::json> UpdateServerStandIn::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(read_file(dir_ / "requests.log"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

namespace {

void control(const std::string& method, const std::string& url, std::string body) {
  http::Request request;
  request.method = method;
  request.url = url;
  request.body = std::move(body);
  auto response = http::perform(request);
  if (!response) throw std::runtime_error("stand-in control failed: " + response.error().describe());
  if (response->status != 204) throw std::runtime_error("stand-in control answered " + std::to_string(response->status));
}

}  // namespace

void UpdateServerStandIn::set_version(const std::string& document, int status) {
  control("PUT", base() + "/__control/version?status=" + std::to_string(status), document);
}

void UpdateServerStandIn::put_file(const std::string& name, const std::string& content) {
  control("PUT", base() + "/__control/files/" + name, content);
}

void UpdateServerStandIn::add_faults(const std::string& path, const nlohmann::json& faults) {
  control("POST", base() + "/__control/faults", nlohmann::json{{"path", path}, {"faults", faults}}.dump());
}

int count_logged(const LogCapture& log, log::Level level, const std::string& needle) {
  int n = 0;
  for (const auto& record : log.at(level))
    if (record.message.find(needle) != std::string::npos) ++n;
  return n;
}

Result<platform::InstallerExit> RecordingRunner::run(const platform::InstallerCommand& command) {
  runs.push_back(command);
  std::string line = "run " + command.program;
  for (const auto& a : command.args) line += " [" + a + "]";
  events_.add(line);
  // A set answer replaces the chmod handling below as well; the call is already recorded by then.
  if (answer) return answer(command);
  if (command.program == "chmod" && command.args.size() == 2 && command.args[0] == "+x") {
    std::error_code ec;
    fs::permissions(command.args[1], fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
  return platform::InstallerExit{};
}

Status RecordingRunner::launch(const fs::path& program) {
  launches.push_back(program);
  events_.add("launch " + program.string());
  return {};
}

updater::DownloadOptions RecordedWaits::options(std::chrono::milliseconds attempt_timeout) {
  updater::DownloadOptions o;
  o.attempt_timeout = attempt_timeout;
  // The lambda keeps a pointer to this object, which must outlive the returned options.
  o.wait = [this](std::chrono::milliseconds d) { waits.push_back(d); };
  return o;
}

}  // namespace pelmar::testing
