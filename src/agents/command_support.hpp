#pragma once
// What the agent command files share: running the gateway's command-line program, the state and
// failure texts of the gateway connection, and plain local file writes.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agents.hpp"
#include "common/result.hpp"
#include "platform/child_process.hpp"

namespace pelmar::agents {

// Runs the command-line program with its environment and the time limit of `env`.
Result<platform::ChildResult> run_cli(const std::filesystem::path& cli, std::vector<std::string> args,
                                      const AgentEnvironment& env);

// How a finished run that did not succeed is described.
std::string failure_detail(const platform::ChildResult& run);
// "timed out", "signal: N" or "exit status: N".
std::string exit_status_text(const platform::ChildResult& run);

// The gateway's text for a failed wait, as the page sees it.
std::string rpc_failure(std::string_view error);

// Replaces the file in one step (temporary file, flush, rename): a failed write keeps the old
// file. The error is the system's text.
Status write_local(const std::filesystem::path& path, std::string_view content);

// Something is at the path itself: a link counts without its target.
bool exists_here(const std::filesystem::path& path);

// ASCII capitals lowered, the rest as it is: how the gateway compares agent ids.
std::string lowercase_ascii(std::string text);

}  // namespace pelmar::agents
