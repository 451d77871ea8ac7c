#pragma once
// The gateway this program launched: its process, the output it wrote and its end, watched by the
// supervisor. The calls that take a Launch expect the caller to hold launch_mutex().
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/child_process.hpp"

namespace pelmar::gateway {

// The file a launched gateway writes its output to, kept open for reading: it stays this
// launch's file when a later start moves it aside.
class LaunchOutput {
 public:
  LaunchOutput() = default;
  explicit LaunchOutput(int fd) : fd_(fd) {}
  ~LaunchOutput();
  LaunchOutput(LaunchOutput&& other) noexcept;
  LaunchOutput& operator=(LaunchOutput&& other) noexcept;
  // At most the last 64 KiB.
  std::string tail() const;

 private:
  int fd_ = -1;
};

// The gateway this program started, while it is ours to watch.
struct Launch {
  pid_t pid = 0;
  std::uint64_t count = 0;             // starts so far
  LaunchOutput output;                 // what it wrote, and nothing of any other gateway
  std::optional<platform::ChildExit> end;
  bool serving = false;
  int abandoned_restarts = 0;          // of the current connect road's start
  std::uint64_t followed = 0;          // the start a configuration change is following
};

// Serialises the starts, restarts and looks at the launched gateway.
std::mutex& launch_mutex();
Launch& launch();

// Has the launched gateway ended?
bool launch_running(Launch& state);

// Waits up to `limit` for the launched gateway `pid` to end, leaving its end to launch_running.
bool wait_for_end_of(pid_t pid, std::chrono::milliseconds limit);

// The start itself, after the port checks: the configuration steps, the upgrade, a fresh
// gateway.log and the bundled gateway's process.
void start_gateway(Launch& state);

}  // namespace pelmar::gateway
