#include "agents/command_support.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "common/utf8.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/openclaw_home.hpp"

namespace pelmar::agents {
namespace fs = std::filesystem;

Result<platform::ChildResult> run_cli(const fs::path& cli, std::vector<std::string> args, const AgentEnvironment& env) {
  platform::ChildOptions options;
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

std::string exit_status_text(const platform::ChildResult& run) {
  if (run.timed_out) return "timed out";
  if (run.term_signal != 0) return fmt::format("signal: {}", run.term_signal);
  return fmt::format("exit status: {}", run.exit_code);
}

bool gateway_connected(gateway::GatewayClient& client) {
  return client.frame_sender.read([](const auto& slot) { return slot.has_value(); });
}

std::string rpc_failure(std::string_view error) {
  if (error.starts_with("Send failed")) return "channel closed";
  return std::string(error);
}

Status write_local(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.flush();
  if (!out) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  return {};
}

bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

std::string lowercase_ascii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace pelmar::agents
