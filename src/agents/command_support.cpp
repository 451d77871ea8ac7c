/*
 * Runs the gateway's command-line program as a child process, words the outcome of runs and
 * gateway requests for display, and writes or probes local files without throwing on a failed
 * status query.
 */
#include "agents/command_support.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "common/utf8.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/openclaw_home.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar::agents {
namespace fs = std::filesystem;

Result<platform::ChildResult> run_cli(const fs::path& cli, std::vector<std::string> args, const AgentEnvironment& env) {
  platform::ChildOptions options;
  // The program's own path comes first, as argv[0]; the arguments follow in the order given.
  options.argv.push_back(cli.native());
  for (auto& arg : args) options.argv.push_back(std::move(arg));
  options.env = gateway::openclaw_child_env(cli);
  options.timeout = env.cli_timeout;
  return platform::run_child(options);
}

std::string failure_detail(const platform::ChildResult& run) {
  auto text = utf8_lossy(run.stderr_bytes);
  if (run.timed_out) return text.empty() ? "timed out" : fmt::format("timed out: {}", text);
  return text;
}

// The timeout is tested first, so a run that was cut short is not described by the signal or exit
// code it ended with.
std::string exit_status_text(const platform::ChildResult& run) {
  if (run.timed_out) return "timed out";
  if (run.term_signal != 0) return fmt::format("signal: {}", run.term_signal);
  return fmt::format("exit status: {}", run.exit_code);
}

std::string rpc_failure(std::string_view error) {
  if (error.starts_with("Send failed")) return "channel closed";
  return std::string(error);
}

Status write_local(const fs::path& path, std::string_view content) {
  // A file the user or the gateway made keeps its permissions; a new one is readable by all.
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // status follows links, so a link yields its target's permissions. The mask keeps the permission
  // and set-id bits; a failed query or a non-regular file falls back to 0644.
  const unsigned mode = !ec && fs::is_regular_file(status) ? static_cast<unsigned>(status.permissions()) & 07777 : 0644;
  return atomic_write_text(path, content, mode);
}

bool exists_here(const fs::path& path) {
  std::error_code ec;
  // ec is filled by the left operand, so the order around && matters.
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

}  // namespace pelmar::agents
