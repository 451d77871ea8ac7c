/*
 * Turns an installer command into a child process and hands back its exit code and captured
 * output, or starts a program detached and returns at once. Both paths check the refusal guard
 * before anything is started. The Windows-style open command is rewritten for xdg-open; other
 * commands pass through unchanged as an argument list.
 */
#include "platform/installer_runner.hpp"

#include <cstdlib>

#include "platform/child_process.hpp"

namespace pelmar::platform {
namespace {

bool refused() {
  const char* guard = std::getenv("PELMAR_REFUSE_INSTALLERS");
  return guard && *guard;
}

constexpr const char* kRefusal = "installer runs are disabled (PELMAR_REFUSE_INSTALLERS is set)";

// "cmd /c start <title> <file>" asks the desktop to open the file with its handler.
bool is_open_with_handler(const InstallerCommand& c) {
  return c.program == "cmd" && c.args.size() == 4 && c.args[0] == "/c" && c.args[1] == "start";
}

class SystemInstallerRunner final : public InstallerRunner {
 public:
  Result<InstallerExit> run(const InstallerCommand& command) override {
    if (refused()) return fail(kRefusal);
    ChildOptions options;
    if (is_open_with_handler(command)) {
      // The title in args[2] is dropped, since xdg-open takes just the file.
      options.argv = {"xdg-open", command.args[3]};
    } else {
      options.argv.push_back(command.program);
      options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
    }
    options.stdin_data = command.stdin_data;
    auto result = run_child(options);
    if (!result) return fail(result.error());
    // A non-zero exit code still counts as a completed run, so callers must check success() as
    // well.
    return InstallerExit{result->exit_code, std::move(result->stdout_bytes), std::move(result->stderr_bytes)};
  }

  Status launch(const std::filesystem::path& program) override {
    if (refused()) return fail(kRefusal);
    DetachedOptions options;
    options.argv = {program.string()};
    auto started = start_detached(options);
    if (!started) return fail(started.error());
    return {};
  }
};

}  // namespace

InstallerRunner& system_installer_runner() {
  static SystemInstallerRunner runner;
  return runner;
}

}  // namespace pelmar::platform
