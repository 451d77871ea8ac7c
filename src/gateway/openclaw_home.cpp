/*
 * Finds the gateway's home folder, its bundled runtime and its command-line program, and prepares
 * the environment for starting it. Locations are looked up anew on each call, so a changed
 * variable or a new installation counts at once. find_openclaw_cli tries one source after another,
 * and the first program that can be executed ends the search. The token is read through the
 * configuration reader, which in turn takes its path from openclaw_home, so both follow the same
 * OPENCLAW_HOME.
 */
#include "gateway/openclaw_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "gateway/openclaw_config.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;
namespace {

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  // A variable that is set but empty gives an empty string, not nothing; callers for whom that
  // matters test for it themselves.
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// With an error code, a path that cannot be examined counts as no folder instead of throwing.
bool dir_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A program we may start: an executable regular file (links followed).
bool is_program(const fs::path& path) {
  // The test for a regular file is needed because folders usually carry the execute bit too. A
  // dangling link fails at stat.
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs a shell's "which" and gives its answer when it names a program by an absolute path.
std::optional<fs::path> ask_shell(const std::vector<std::string>& argv) {
  auto run = platform::run_child({.argv = argv});
  if (!run) return std::nullopt;
  // The whole output has to be one path. The newline at its end is trimmed away; if a shell's
  // start files print something besides, the text names no program and is refused.
  const auto out = utf8_lossy(run->stdout_bytes);
  const fs::path path(std::string(trim_unicode_space(out)));
  if (path.empty() || !path.is_absolute() || !is_program(path)) return std::nullopt;
  return path;
}

}  // namespace

fs::path openclaw_home() {
  // The variable names the parent folder: " /srv/bot " gives /srv/bot/.openclaw. A value of blanks
  // alone counts as unset.
  if (auto value = env_text("OPENCLAW_HOME")) {
    const auto trimmed = trim_unicode_space(*value);
    if (!trimmed.empty()) return fs::path(std::string(trimmed)) / ".openclaw";
  }
  if (auto profile = platform::profile_dir()) return *profile / ".openclaw";
  return fs::path("~/.openclaw");
}

std::optional<fs::path> local_runtime_dir() {
  auto dir = platform::executable_dir() / "runtime";
  if (!dir_exists(dir)) return std::nullopt;
  return dir;
}

std::optional<fs::path> local_node_path() {
  auto runtime = local_runtime_dir();
  if (!runtime) return std::nullopt;
  auto node = *runtime / "node" / "bin" / "node";
  if (!file_exists(node)) return std::nullopt;
  return node;
}

fs::path gateway_entry_script(const fs::path& runtime_dir) { return runtime_dir / "openclaw" / "openclaw.mjs"; }

fs::path local_cli_shim(const fs::path& runtime_dir) { return runtime_dir / "bin" / "openclaw"; }

// The empty string stands for every failure: no usable file, no such member, or a value that is
// not a string.
std::string read_gateway_token() {
  auto document = load_openclaw_config_for_reading();
  if (!document) return {};
  const auto* token = find_member(*document, {"gateway", "auth", "token"});
  if (!token || !token->is_string()) return {};
  return token->get<std::string>();
}

std::map<std::string, std::string> openclaw_child_env(const fs::path& program) {
  // Only PATH, HOME and NODE_PATH can end up in here; other variables of this process are not
  // copied.
  std::map<std::string, std::string> env;
  if (!program.empty() && program != program.root_path()) {
    // Empty entries are left out: in a search path they mean the current folder.
    std::string path;
    auto add = [&](const std::string& entry) {
      if (entry.empty()) return;
      if (!path.empty()) path += ':';
      path += entry;
    };
    // The program's own folder goes first, so that a Node lying beside it is preferred. Example:
    // /opt/app/bin/openclaw with PATH=/sbin gives /opt/app/bin:/usr/bin:/usr/local/bin:/sbin.
    add(shown(program.parent_path()));
    add("/usr/bin:/usr/local/bin");
    add(env_text("PATH").value_or(""));
    env["PATH"] = path;
  }
  // HOME gets a value in every case, with /tmp as the last resort.
  if (auto home = env_text("HOME")) {
    env["HOME"] = *home;
  } else if (auto profile = platform::profile_dir()) {
    env["HOME"] = shown(*profile);
  } else {
    env["HOME"] = "/tmp";
  }
  if (auto node_path = env_text("NODE_PATH")) env["NODE_PATH"] = *node_path;
  return env;
}

std::optional<fs::path> find_openclaw_cli() {
  using log::kGateway;
  if (auto runtime = local_runtime_dir()) {
    const auto shim = local_cli_shim(*runtime);
    if (is_program(shim)) {
      log::info(kGateway, "Found bundled openclaw: {}", shown(shim));
      return shim;
    }
    // Leaves only a log line: Node and a script are two paths, while the result is a single
    // program, so the search goes on.
    if (auto node = local_node_path()) {
      const auto script = gateway_entry_script(*runtime);
      if (file_exists(script))
        log::info(kGateway, "Found bundled Node.js + OpenClaw (no shim): {} {}", shown(*node), shown(script));
    }
  }

  if (auto path = env_text("PATH")) {
    if (auto found = platform::find_in_search_path("openclaw", *path)) {
      log::info(kGateway, "Found openclaw in PATH: {}", shown(*found));
      return found;
    }
  }

  // The echo makes the command succeed with a blank line when nothing is found; ask_shell trims
  // that to an empty path and gives nothing.
  static const std::string kWhich = "which openclaw 2>/dev/null || echo ''";
  for (const char* shell : {"sh", "bash", "zsh"}) {
    if (auto found = ask_shell({shell, "-c", kWhich})) {
      log::info(kGateway, "Found openclaw via shell ({}): {}", shell, shown(*found));
      return found;
    }
  }

  for (const char* fixed : {"/home/linuxbrew/.linuxbrew/bin/openclaw", "/opt/homebrew/bin/openclaw",
                            "/usr/local/bin/openclaw", "/usr/bin/openclaw", "/usr/lib/node_modules/.bin/openclaw"}) {
    if (is_program(fixed)) {
      log::info(kGateway, "Found openclaw at: {}", fixed);
      return fs::path(fixed);
    }
  }

  if (auto home_text = env_text("HOME")) {
    const fs::path home(*home_text);
    // The order of a directory listing is unspecified, so among several installed Node versions
    // the first one listed that has the program is taken, not the newest. A missing folder sets
    // `ec`, and the loop ends before its first round.
    auto first_in_listing = [](const fs::path& dir, const char* leaf) -> std::optional<fs::path> {
      std::error_code ec;
      fs::directory_iterator it(dir, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        const auto candidate = it->path() / leaf;
        if (is_program(candidate)) return candidate;
      }
      return std::nullopt;
    };
    if (auto found = first_in_listing(home / ".nvm/versions/node", "bin/openclaw")) {
      log::info(kGateway, "Found openclaw via nvm: {}", shown(*found));
      return found;
    }
    // Asked before the listing below, because the default alias is a version somebody picked,
    // while the listing takes whichever comes first.
    if (auto fnm_default = home / ".local/share/fnm/aliases/default/bin/openclaw"; is_program(fnm_default)) {
      log::info(kGateway, "Found openclaw via fnm default: {}", shown(fnm_default));
      return fnm_default;
    }
    if (auto found = first_in_listing(home / ".local/share/fnm/node-versions", "installation/bin/openclaw")) {
      log::info(kGateway, "Found openclaw via fnm: {}", shown(*found));
      return found;
    }
    struct Fixed {
      const char* leaf;
      const char* label;
    };
    for (const auto& [leaf, label] : {Fixed{".volta/bin/openclaw", "Volta"}, Fixed{".asdf/shims/openclaw", "asdf"},
                                      Fixed{".npm-global/bin/openclaw", "npm global"}}) {
      if (auto candidate = home / leaf; is_program(candidate)) {
        log::info(kGateway, "Found openclaw via {}: {}", label, shown(candidate));
        return candidate;
      }
    }
  }

  // A login shell reads start files that may add folders to PATH which this process lacks. It
  // comes last because it runs whatever commands those files contain.
  for (const char* shell : {"bash", "zsh"}) {
    if (auto found = ask_shell({shell, "-l", "-c", kWhich})) {
      log::info(kGateway, "Found openclaw via login shell ({}): {}", shell, shown(*found));
      return found;
    }
  }

  log::warn(kGateway,
            "openclaw binary not found (searched PATH, homebrew, which, nvm, fnm, volta, asdf, npm-global, login shell)");
  return std::nullopt;
}

}  // namespace pelmar::gateway
