// Entry point of the desktop program: prepares logging and the crash log, then runs the program.
#include <csignal>
#include <cstdio>

#include "common/log.hpp"
#include "shell/app_data.hpp"
#include "shell/crash_log.hpp"

namespace {

int run() {
  pelmar::log::info(pelmar::log::kLib, "Starting Pelmar...");
  return 0;
}

}  // namespace

int main() {
  // Output streams may be closed pipes; a failed log write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The log folder is computed once; a failure to create it here is ignored and reported by
  // the file writer, which tries again.
  const auto log_dir = pelmar::app_log_dir();
  (void)pelmar::create_private_dirs(log_dir);

  auto guard = pelmar::log::init(pelmar::log::options_from_env(log_dir));
  if (!guard) {
    std::fprintf(stderr, "pelmar: logging could not start: %s\n", guard.error().c_str());
    return pelmar::kFatalExitCode;
  }
  pelmar::install_crash_log_hook(log_dir);

  return pelmar::run_main(run);
}
