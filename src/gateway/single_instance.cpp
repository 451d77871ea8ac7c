/*
 * Ends processes left from earlier runs, in two sweeps over the process list. The first kills
 * other copies of this program; the second kills the gateway processes of our runtime folder and
 * then waits for them to go. The two selection functions only filter a list handed to them, while
 * listing, killing and waiting go through SweepSystem. The results of kills are ignored, so
 * neither sweep reports a failure to its caller.
 */
#include "gateway/single_instance.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "common/log.hpp"
#include "gateway/gateway_process.hpp"

namespace pelmar::gateway {
namespace {

// The executable's file name, also of a binary replaced on disk since it started.
std::string exe_name(const std::filesystem::path& exe) { return platform::program_file(exe).filename().string(); }

}  // namespace

std::vector<pid_t> other_instances(const std::vector<platform::ProcessInfo>& processes,
                                   const std::filesystem::path& own_exe, pid_t own_pid, uid_t own_uid) {
  std::vector<pid_t> pids;
  const std::string own_name = exe_name(own_exe);
  if (own_name.empty()) return pids;
  for (const auto& process : processes) {
    if (process.pid == own_pid || process.uid != own_uid || process.exe.empty()) continue;
    if (exe_name(process.exe) == own_name) pids.push_back(process.pid);
  }
  return pids;
}

std::vector<pid_t> legacy_gateways(const std::vector<platform::ProcessInfo>& processes,
                                   const std::filesystem::path& runtime_dir, pid_t own_pid, uid_t own_uid) {
  std::vector<pid_t> pids;
  const RuntimeGatewayRule ours(runtime_dir);
  for (const auto& process : processes)
    if (process.pid > 1 && process.pid != own_pid && process.uid == own_uid && ours.matches(process))
      pids.push_back(process.pid);
  return pids;
}

void ensure_single_instance(const SweepSystem& system) {
  const pid_t own_pid = getpid();
  std::error_code ec;
  const auto own_exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If our own path cannot be read, only this sweep is skipped; the gateway sweep below still
  // runs.
  if (!ec) {
    for (pid_t pid : other_instances(system.list_processes(), own_exe, own_pid, geteuid())) {
      // Only the instance that restarted us gets a wait: if it ends within kRestartGrace it is not
      // killed, otherwise it falls through to the kill like the rest.
      if (pid == system.restarted_from && system.wait_for_end(pid, kRestartGrace)) continue;
      (void)system.kill(pid);  // a process that is already gone is fine
      log::info(log::kGateway, "ensure_single_instance: killed old pelmar pid {}", pid);
    }
  }
  kill_legacy_gateway(system);
}

void kill_legacy_gateway(const SweepSystem& system) {
  const pid_t own_pid = getpid();
  const auto runtime = system.runtime_dir();
  if (!runtime) return;
  const auto killed = legacy_gateways(system.list_processes(), *runtime, own_pid, geteuid());
  for (pid_t pid : killed) {
    (void)system.kill(pid);
    log::info(log::kGateway, "kill_legacy_gateway: killed gateway node pid {}", pid);
  }
  // The start that follows looks for a running gateway: one that is still ending must not count.
  const auto deadline = std::chrono::steady_clock::now() + kLegacyGatewayEndWait;
  // All waits share one deadline: if the first gateway takes 3000 ms of the 5000, the second gets
  // at most 2000. Past the deadline the wait is clamped to 0, so the remaining pids are still
  // checked.
  for (pid_t pid : killed) {
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(0));
    if (!system.wait_for_end(pid, left))
      log::warn(log::kGateway, "kill_legacy_gateway: gateway node pid {} has not ended yet", pid);
  }
}

}  // namespace pelmar::gateway
