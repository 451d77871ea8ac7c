#pragma once
// How a process of the bundled gateway is told from every other process: by what it is, not by
// a word in its command line.
#include <filesystem>

#include "platform/processes.hpp"

namespace pelmar::gateway {

// The gateway of one runtime folder: a process whose executable (resolved) is the runtime's node
// or lies inside the runtime folder, and whose arguments hold the runtime's entry script and
// "gateway", or are the one word "openclaw-gateway" that the running gateway puts in their place
// (padded with empty arguments up to the old length). A node replaced on disk since the process
// started (an update) still counts. Paths are resolved once, when the rule is made.
class RuntimeGatewayRule {
 public:
  explicit RuntimeGatewayRule(const std::filesystem::path& runtime_dir);
  bool matches(const platform::ProcessInfo& process) const;

 private:
  std::filesystem::path runtime_, node_, entry_script_;
};

}  // namespace pelmar::gateway
