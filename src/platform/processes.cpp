/*
 * Reads process facts as text from /proc and turns them into lists, limits and answers, keeping no
 * state of its own between calls. Signals pass through a refusal check before they reach the
 * system. A restart joins two processes: the old one puts its pid in an environment variable of
 * the new one, which takes it out again and can then wait for that pid to end.
 */
#include "platform/processes.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/file_io.hpp"
#include "platform/child_process.hpp"

namespace pelmar::platform {
namespace {

// Carries the restarting process's pid to the one it starts.
constexpr const char* kRestartedFromVariable = "PELMAR_RESTARTED_FROM";

// A NUL ends a part rather than separating two, so "a\0\0b\0" gives "a", "" and "b": an empty
// argument in the middle survives, and the final NUL adds no extra part. Text without a final NUL
// still yields its last part.
std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    auto stop = text.find('\0', start);
    if (stop == std::string::npos) stop = text.size();
    parts.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return parts;
}

}  // namespace

// When /proc cannot be opened, the error code overload gives an empty range and so an empty list.
std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> result;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto leaf = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, err] = std::from_chars(leaf.data(), leaf.data() + leaf.size(), pid);
    // The whole name must be a positive number, which drops entries such as "self" or "sys".
    if (err != std::errc{} || end != leaf.data() + leaf.size() || pid <= 0) continue;
    ProcessInfo info;
    info.pid = pid;
    const auto cmdline = read_file_or_empty(entry.path() / "cmdline");
    // An empty cmdline alone is no reason to skip: kernel threads and zombies have one too. Only a
    // directory that is gone as well means the process vanished.
    if (cmdline.empty() && !std::filesystem::exists(entry.path(), ec)) continue;
    info.argv = split_at_nul(cmdline);
    info.name = read_file_or_empty(entry.path() / "comm");
    while (!info.name.empty() && (info.name.back() == '\n' || info.name.back() == '\r')) info.name.pop_back();
    struct stat owner {};
    if (::stat(entry.path().c_str(), &owner) == 0) info.uid = owner.st_uid;
    // An unreadable link, common for other users' processes, leaves exe empty and the entry stays
    // in the list.
    std::error_code link_ec;
    info.exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
    result.push_back(std::move(info));
  }
  std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return result;
}

pid_t max_pid() {
  const auto text = read_file_or_empty("/proc/sys/kernel/pid_max");
  pid_t value = 0;
  // Parsing stops at the trailing newline. Missing or unparsable text leaves value at 0, which
  // selects the fallback below.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value > 0 ? value : 4194304;
}

// To kill(2), 0 and negative numbers mean process groups or, for -1, every process the caller may
// signal, so they are refused before anything else. The maximum itself is still allowed.
std::string kill_refusal(pid_t pid) {
  if (pid <= 0) return fmt::format("refusing to signal pid {}", pid);
  if (pid == 1) return "refusing to signal pid 1";
  if (pid == getpid()) return fmt::format("refusing to signal our own pid {}", pid);
  if (pid > max_pid()) return fmt::format("refusing to signal pid {} above the system maximum", pid);
  return {};
}

Status kill_process(pid_t pid, int signal) {
  if (auto why = kill_refusal(pid); !why.empty()) return fail(why);
  if (::kill(pid, signal) != 0) {
    // Saved first, because building the message may change errno.
    const int code = errno;
    return fail(fmt::format("kill {}: {} (os error {})", pid, std::strerror(code), code));
  }
  return {};
}

// Purely textual: "/opt/app (deleted)" becomes "/opt/app", other text comes back unchanged, and
// the disk is not consulted.
std::filesystem::path program_file(const std::filesystem::path& exe_link) {
  constexpr std::string_view deleted = " (deleted)";
  std::string text = exe_link.string();
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return text;
}

// Polls the stat file every 20 ms. The state is checked before the deadline, so a limit of zero
// still gets one look.
bool wait_for_process_end(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto stat_file = fmt::format("/proc/{}/stat", pid);
  for (;;) {
    const std::string stat = read_file_or_empty(stat_file);
    // The state letter follows the parenthesised command name, which may itself hold ") ".
    const auto name_end = stat.rfind(") ");
    // For "42 (a) b) S 1" the last ") " is the one before S, so two characters on is the state
    // letter. A missing or empty file has no such mark and counts as ended.
    if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<pid_t> take_restarted_from() {
  const char* text = std::getenv(kRestartedFromVariable);
  if (!text) return std::nullopt;
  const std::string_view value(text);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
  // Decided before the variable is removed, since the view points into the environment. Trailing
  // characters, as in "12x", make the value invalid, and it is removed all the same.
  const bool valid = error == std::errc() && end == value.data() + value.size() && pid > 0;
  ::unsetenv(kRestartedFromVariable);
  if (!valid) return std::nullopt;
  return pid;
}

Result<pid_t> start_program_again() {
  std::error_code ec;
  const auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("cannot read /proc/self/exe: {}", ec.message()));
  auto argv = split_at_nul(read_file_or_empty("/proc/self/cmdline"));
  // The first argument is the file itself, so a program found through PATH comes back as itself.
  const auto program = program_file(link);
  // An unreadable command line leaves no arguments; the slot for the program path must exist
  // before front() is used.
  if (argv.empty()) argv.emplace_back();
  argv.front() = program.string();
  auto started = start_detached(DetachedOptions{
      .argv = std::move(argv), .env = {{kRestartedFromVariable, std::to_string(getpid())}}});
  if (!started) return fail(started.error());
  return started->pid;
}

}  // namespace pelmar::platform
