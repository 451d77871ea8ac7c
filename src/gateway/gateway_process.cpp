/*
 * Tells whether a process is the gateway of one runtime folder. The constructor resolves the
 * folder, its node and its entry script once; matches() resolves the process's paths the same way
 * and compares the executable first, then the arguments.
 */
#include "gateway/gateway_process.hpp"

#include <algorithm>
#include <system_error>

#include "common/file_io.hpp"
#include "gateway/openclaw_home.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;

namespace {

// A path that cannot be resolved comes back empty, and matches() refuses an empty runtime folder
// or executable.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  auto out = fs::weakly_canonical(path, ec);
  return ec ? fs::path() : out;
}

}  // namespace

RuntimeGatewayRule::RuntimeGatewayRule(const fs::path& runtime_dir)
    : runtime_(resolved(runtime_dir)),
      node_(resolved(runtime_dir / "node" / "bin" / "node")),
      entry_script_(resolved(gateway_entry_script(runtime_dir))) {}

bool RuntimeGatewayRule::matches(const platform::ProcessInfo& process) const {
  if (runtime_.empty() || process.exe.empty() || process.argv.empty()) return false;
  // The kernel gives the link's target resolved already.
  const auto exe = resolved(platform::program_file(process.exe));
  if (exe.empty() || (exe != node_ && !lies_inside(exe, runtime_))) return false;
  if (process.argv[0] == "openclaw-gateway" &&
      std::all_of(process.argv.begin() + 1, process.argv.end(), [](const std::string& arg) { return arg.empty(); }))
    return true;
  bool has_script = false, has_gateway = false;
  for (std::size_t i = 1; i < process.argv.size(); ++i) {
    const auto& arg = process.argv[i];
    if (arg == "gateway") has_gateway = true;
    // Relative arguments are skipped: they would resolve against our working directory, not that
    // of the process.
    if (!has_script && !arg.empty() && arg.front() == '/') has_script = resolved(arg) == entry_script_;
  }
  return has_script && has_gateway;
}

}  // namespace pelmar::gateway
