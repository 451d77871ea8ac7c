// The clean-up of what older installs left: an npm-global gateway and the start scripts of
// another platform's gateway home.
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/supervisor.hpp"
#include "platform/child_process.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;
using log::kGateway;

namespace {

// The user's npm may hang (a registry it waits for, a broken install): the start goes on without
// the clean-up then. Its output is a folder name or a short report.
constexpr std::chrono::seconds kNpmRootLimit{10};
constexpr std::chrono::seconds kNpmUninstallLimit{30};
constexpr std::size_t kNpmOutputLimit = 64 * 1024;

// One npm call of the clean-up; nothing when there is no npm or it gave no usable answer.
std::optional<platform::ChildResult> run_npm(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  auto run = platform::run_child({.argv = argv, .timeout = limit, .output_limit = kNpmOutputLimit});
  if (!run) return std::nullopt;  // no npm: nothing of ours was installed with it
  std::string command;
  for (const auto& word : argv) command += (command.empty() ? "" : " ") + word;
  if (run->timed_out) {
    log::warn(kGateway, "cleanup_legacy_gateway: `{}` gave no answer within {}; going on without it", command,
              time_limit_text(limit));
    return std::nullopt;
  }
  if (run->output_cut) {
    log::warn(kGateway, "cleanup_legacy_gateway: `{}` wrote more than {} KiB; going on without it", command,
              kNpmOutputLimit / 1024);
    return std::nullopt;
  }
  return std::move(*run);
}

}  // namespace

void cleanup_legacy_gateway() {
  if (auto root = run_npm({"npm", "root", "-g"}, kNpmRootLimit)) {
    const auto text = utf8_lossy(root->stdout_bytes);
    const auto folder = trim_unicode_space(text);
    if (!folder.empty() && folder != "undefined") {
      const auto dir = fs::path(std::string(folder)) / "openclaw";
      if (exists_any(dir)) {
        (void)run_npm({"npm", "uninstall", "-g", "openclaw"}, kNpmUninstallLimit);
        if (exists_any(dir)) {
          std::error_code ec;
          fs::remove_all(dir, ec);
        }
        log::info(kGateway, "cleanup_legacy_gateway: removed npm global openclaw ({})", shown(dir));
      }
    }
  }
  const auto home = openclaw_home();
  for (const char* leaf : {"gateway.vbs", "gateway.cmd"}) {
    const auto file = home / leaf;
    if (exists_any(file)) {
      std::error_code ec;
      fs::remove(file, ec);
      log::info(kGateway, "cleanup_legacy_gateway: removed {}", shown(file));
    }
  }
}

}  // namespace pelmar::gateway
