#pragma once
// The newest copy of the program wins: at start-up every other running copy is ended, then
// every process of our bundled gateway left over from an earlier run. A plain sweep over the
// process list; no lock or message to the other copy, except that a copy restarted by another
// lets that one finish its exit first.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/processes.hpp"

namespace pelmar::gateway {

// Other copies of this program: processes of the same user whose executable has the same file
// name as ours (as the image-name match of the process tools), never `own_pid`.
std::vector<pid_t> other_instances(const std::vector<platform::ProcessInfo>& processes,
                                   const std::filesystem::path& own_exe, pid_t own_pid, uid_t own_uid);

// Gateways left running: processes of the same user that are the gateway of our runtime folder
// (RuntimeGatewayRule: its node, its entry script and "gateway", or the renamed
// "openclaw-gateway"), never pid 0 or 1 nor `own_pid`.
std::vector<pid_t> legacy_gateways(const std::vector<platform::ProcessInfo>& processes,
                                   const std::filesystem::path& runtime_dir, pid_t own_pid, uid_t own_uid);

// What the sweeps act on; tests may replace them.
struct SweepSystem {
  std::function<std::vector<platform::ProcessInfo>()> list_processes = platform::list_processes;
  std::function<Status(pid_t)> kill = [](pid_t pid) { return platform::kill_process(pid); };
  std::function<bool(pid_t, std::chrono::milliseconds)> wait_for_end = platform::wait_for_process_end;
  // Our runtime folder, whose gateway is ended; none: no gateway of ours can run.
  std::function<std::optional<std::filesystem::path>()> runtime_dir = local_runtime_dir;
  // The instance that restarted this one: it is ending on its own and gets kRestartGrace to
  // finish before the sweep ends it.
  std::optional<pid_t> restarted_from;
};

inline constexpr std::chrono::milliseconds kRestartGrace{10000};
// How long kill_legacy_gateway waits, in all, for the gateways it killed to end.
inline constexpr std::chrono::milliseconds kLegacyGatewayEndWait{5000};

// Both sweeps, in order; never fails. Logs "ensure_single_instance: killed old pelmar pid {}"
// and "kill_legacy_gateway: killed gateway node pid {}" for each kill attempted.
void ensure_single_instance(const SweepSystem& system = {});
void kill_legacy_gateway(const SweepSystem& system = {});

}  // namespace pelmar::gateway
