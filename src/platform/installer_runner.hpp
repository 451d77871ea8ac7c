#pragma once
// Runs the outside programs that install an update package (sudo with dpkg or rpm, chmod,
// opening a package with the desktop's handler) and starts a new program file.
// Everything above this layer speaks to the interface, so tests record instead of running.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pelmar::platform {

struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
  // Written to the program's standard input, which is then closed; no data: closed at once.
  std::optional<std::string> stdin_data;
};

struct InstallerExit {
  int exit_code = 0;  // -1 when ended by a signal
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool success() const { return exit_code == 0; }
};

class InstallerRunner {
 public:
  virtual ~InstallerRunner() = default;
  // Runs the command to its end with captured output. The error is the system's text when it
  // cannot be started or waited for.
  virtual Result<InstallerExit> run(const InstallerCommand& command) = 0;
  // Starts a program file without arguments and without waiting for it.
  virtual Status launch(const std::filesystem::path& program) = 0;
};

// The real runner. "cmd" with "/c", "start", a title and a file opens the file with the
// desktop's handler (xdg-open). While the environment variable PELMAR_REFUSE_INSTALLERS is
// non-empty (the test run sets it) it refuses every run and launch.
InstallerRunner& system_installer_runner();

}  // namespace pelmar::platform
