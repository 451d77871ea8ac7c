#pragma once
// The one way the program starts other programs: an explicit argument list, never a shell.
// run_child waits for the program and hands back its output; start_detached leaves it running.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace pelmar::platform {

struct ChildOptions {
  // argv[0] is the program: a path (anything with a "/") is used as given, a bare name is
  // searched in the child's PATH (absolute entries only).
  std::vector<std::string> argv;
  // Added to (or replacing in) the inherited environment.
  std::map<std::string, std::string> env;
  // Removed from the inherited environment.
  std::vector<std::string> unset_env;
  std::optional<std::filesystem::path> cwd;
  // Written to the child's standard input, which is then closed. Without it the child's
  // standard input is /dev/null.
  std::optional<std::string> stdin_data;
  // The child (and its process group) is killed when it runs longer. None: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // At most this many bytes of each output stream are kept; the rest is read and dropped. None:
  // all of it is kept.
  std::optional<std::size_t> output_limit;
};

struct ChildResult {
  int exit_code = -1;     // -1 when the child ended by a signal
  int term_signal = 0;    // the signal that ended it, 0 when it exited
  bool timed_out = false; // killed because it ran past the time limit
  bool output_cut = false; // an output stream ran past the output limit
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool success() const { return exit_code == 0 && !timed_out; }
};

// Runs the program to its end and captures both output streams. Fails only when the program
// cannot be found or started; a non-zero exit is a normal result. Output written by the child's
// own children after the child has exited is not waited for.
Result<ChildResult> run_child(const ChildOptions& options);

struct DetachedOptions {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  std::vector<std::string> unset_env;
  std::optional<std::filesystem::path> cwd;
  // Both output streams are appended to this file (created 0600 when missing). When it cannot
  // be opened the program still starts with our own output streams.
  std::optional<std::filesystem::path> output_file;
  // Started as our own child (still in a session of its own, outliving this process), so that
  // its end and exit status can be collected with reap_child. The caller must reap it.
  bool own_child = false;
};

struct DetachedChild {
  pid_t pid = 0;
  bool output_redirected = false;
};

// Starts the program in a session of its own, not our child (nothing to reap), with standard
// input on /dev/null. It outlives this process. Fails when it cannot be found or started.
Result<DetachedChild> start_detached(const DetachedOptions& options);

struct ChildExit {
  int exit_code = -1;   // -1 when it ended by a signal
  int term_signal = 0;  // the signal that ended it, 0 when it exited
};

// The end of a child started with own_child, collected once: nothing while it runs (or when
// `wait` is false and it has not ended yet). Waits for it to end when `wait` is true.
std::optional<ChildExit> reap_child(pid_t pid, bool wait = false);

// The absolute path of an executable regular file named `name` in the ":"-separated search
// path, or nothing. Empty and relative entries are skipped.
std::optional<std::filesystem::path> find_in_search_path(std::string_view name, std::string_view search_path);

}  // namespace pelmar::platform
