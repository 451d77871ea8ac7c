#pragma once
// Process listing from /proc and the one guarded kill every module uses.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace pelmar::platform {

struct ProcessInfo {
  pid_t pid = 0;
  std::string name;                // /proc/<pid>/comm
  std::filesystem::path exe;       // /proc/<pid>/exe target; empty when it cannot be read
  std::vector<std::string> argv;   // /proc/<pid>/cmdline split at NUL
  uid_t uid = static_cast<uid_t>(-1);  // owner of /proc/<pid>; -1 when it cannot be read
};

// Every process the caller may inspect, in ascending pid order. Processes that vanish while
// being read are skipped.
std::vector<ProcessInfo> list_processes();

// The system's largest pid (/proc/sys/kernel/pid_max).
pid_t max_pid();

// Why a pid must never be signalled: 0, 1, our own pid, negative or above the system's maximum.
// Empty when the pid may be targeted.
std::string kill_refusal(pid_t pid);

// Sends signal (SIGKILL by default) after kill_refusal allows it.
Status kill_process(pid_t pid, int signal = 9);

// The program file behind the text of a /proc/<pid>/exe link. A file replaced on disk since
// the process started (an installed update) reads "<path> (deleted)"; the path then names
// the replacement.
std::filesystem::path program_file(const std::filesystem::path& exe_link);

// Waits until the process has ended (gone, or a zombie only its parent's wait still keeps), at
// most `limit`. Answers whether it ended.
bool wait_for_process_end(pid_t pid, std::chrono::milliseconds limit);

// Starts this program again from its file on disk with the arguments it was started with and
// this process's environment, detached from us, telling it our pid (see take_restarted_from).
// Answers the new process's id.
Result<pid_t> start_program_again();

// In a program started by start_program_again: the pid of the process that started it, which
// is ending on its own. Read once: the variable that carries it is removed, so nothing this
// program starts inherits it.
std::optional<pid_t> take_restarted_from();

}  // namespace pelmar::platform
