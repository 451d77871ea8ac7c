/*
 * Ends other processes of the same user that run an executable of this program's name, then node
 * processes whose command line looks like the gateway. SweepSystem supplies the process list and
 * does the killing; the filters between only pick pids, so they work on any list given to them.
 * The two output parsers stand apart from that path and turn command output into process ids,
 * sharing one rule for what counts as an id.
 */
#include "shell/single_instance.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "common/log.hpp"

namespace pelmar {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const auto start = text.find_first_not_of(space);
  if (start == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(space);
  return text.substr(start, end - start + 1);
}

// Lines split at line feeds, a carriage return before the feed dropped.
std::vector<std::string_view> lines_of(std::string_view output) {
  // The views point into `output`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
  // line feed adds no empty line.
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    auto end = output.find('\n');
    auto line = output.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}

// Changes ASCII letters alone, whatever the locale, so UTF-8 bytes in a command line pass through
// intact.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

// The executable's file name; a binary replaced on disk shows as "<path> (deleted)".
std::string exe_name(const std::filesystem::path& exe) {
  std::string name = exe.filename().string();
  constexpr std::string_view deleted = " (deleted)";
  if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  return name;
}

bool is_node(const platform::ProcessInfo& process) {
  if (exe_name(process.exe) == "node") return true;
  // The first argument is a second chance, for a process whose executable path is empty or has
  // another name.
  return !process.argv.empty() && std::filesystem::path(process.argv.front()).filename() == "node";
}

}  // namespace

// Accepts surrounding white space and one leading plus sign: " +42 " gives 42. "-1", "4 2" and the
// empty text are refused, and so is 4294967296, which does not fit in 32 bits.
std::optional<std::uint32_t> parse_process_id(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// The id is the second comma-separated field, with its quotes stripped:
// "node.exe","4321","Console" gives 4321. Lines without a comma, and a header whose second field
// is not a number, are skipped.
std::vector<std::uint32_t> tasklist_csv_ids(std::string_view output, std::uint32_t own_pid) {
  std::vector<std::uint32_t> ids;
  for (auto line : lines_of(output)) {
    const auto first = line.find(',');
    if (first == std::string_view::npos) continue;
    auto field = line.substr(first + 1);
    field = field.substr(0, field.find(','));
    while (field.starts_with('"')) field.remove_prefix(1);
    while (field.ends_with('"')) field.remove_suffix(1);
    auto id = parse_process_id(field);
    if (id && *id != own_pid) ids.push_back(*id);
  }
  return ids;
}

std::vector<std::uint32_t> id_per_line(std::string_view output, std::uint32_t own_pid) {
  std::vector<std::uint32_t> ids;
  for (auto line : lines_of(output)) {
    auto id = parse_process_id(line);
    if (id && *id != own_pid) ids.push_back(*id);
  }
  return ids;
}

std::vector<pid_t> other_instances(const std::vector<platform::ProcessInfo>& processes,
                                   const std::filesystem::path& own_exe, pid_t own_pid, uid_t own_uid) {
  std::vector<pid_t> pids;
  const std::string own_name = exe_name(own_exe);
  // Without a name of its own there is nothing to compare with, so nothing is picked.
  if (own_name.empty()) return pids;
  for (const auto& process : processes) {
    // The own pid must be left out, since this process matches its own name and would kill itself.
    if (process.pid == own_pid || process.uid != own_uid || process.exe.empty()) continue;
    if (exe_name(process.exe) == own_name) pids.push_back(process.pid);
  }
  return pids;
}

std::vector<pid_t> legacy_gateways(const std::vector<platform::ProcessInfo>& processes, pid_t own_pid, uid_t own_uid) {
  std::vector<pid_t> pids;
  for (const auto& process : processes) {
    if (process.pid == own_pid || process.uid != own_uid || !is_node(process)) continue;
    // Arguments are joined and lower-cased so that both words are found wherever they stand: "node
    // /opt/OpenClaw.mjs gateway" matches, while the same script without "gateway" does not.
    std::string command_line;
    for (const auto& arg : process.argv) {
      if (!command_line.empty()) command_line += ' ';
      command_line += arg;
    }
    command_line = lower(command_line);
    if (command_line.find("openclaw.mjs") != std::string::npos && command_line.find("gateway") != std::string::npos)
      pids.push_back(process.pid);
  }
  return pids;
}

void ensure_single_instance(const SweepSystem& system) {
  const pid_t own_pid = getpid();
  std::error_code ec;
  // If the link cannot be read, the sweep by name is skipped, but the gateway sweep below still
  // runs.
  const auto own_exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (pid_t pid : other_instances(system.list_processes(), own_exe, own_pid, geteuid())) {
      (void)system.kill(pid);  // a process that is already gone is fine
      log::info(log::kGateway, "ensure_single_instance: killed old pelmar pid {}", pid);
    }
  }
  kill_legacy_gateway(system);
}

void kill_legacy_gateway(const SweepSystem& system) {
  const pid_t own_pid = getpid();
  // The process list is read afresh, so it reflects the state after any kills made by
  // ensure_single_instance.
  for (pid_t pid : legacy_gateways(system.list_processes(), own_pid, geteuid())) {
    (void)system.kill(pid);
    log::info(log::kGateway, "kill_legacy_gateway: killed gateway node pid {}", pid);
  }
}

}  // namespace pelmar
