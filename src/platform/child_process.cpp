/*
 * Starts other programs with fork and execve, and either waits for the result or leaves them
 * running. Both ways build the arguments, environment and program path in the parent, then fork,
 * and the new process goes through exec_child, which sends errno back on a close-on-exec pipe when
 * the start fails. The parent reads that pipe until it closes, so a failed start comes back as an
 * error, not as an exit code. run_child then polls input, output, exit and deadline in one loop,
 * while start_detached returns a pid, which reap_child can collect if the process is our own
 * child.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/os_error.hpp"
#include "platform/processes.hpp"

extern char** environ;

namespace pelmar::platform {
namespace {

std::string os_error(int code) { return os_error_text(code); }

// Sole owner of a descriptor: declaring the moves removes the copies, so two objects do not close
// the same one. -1 means none; 0 is a valid descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Everything the child needs, prepared before fork so the child only makes system calls.
struct Prepared {
  std::string program;
  // envp points into these strings. Moving the vector keeps its elements in place, but a copy of
  // Prepared would still point at the original's strings.
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  std::vector<char*> argv;
  std::string cwd;
  bool has_cwd = false;
};

Result<Prepared> prepare(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& unset_env,
                         const std::optional<std::filesystem::path>& cwd) {
  if (argv.empty() || argv.front().empty()) return fail("no program given");
  Prepared out;
  std::map<std::string, std::string> merged;
  // The order settles conflicts: inherited first, then removals, then additions, so a name in both
  // unset_env and env ends up set. emplace keeps the first of two inherited entries with the same
  // name.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    merged.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  for (const auto& name : unset_env) merged.erase(name);
  for (const auto& [name, value] : env) {
    // An "=" in a name would shift the split: name A=B with value c gives A=B=c, which the child
    // reads as A set to B=c.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
      return fail(fmt::format("invalid environment variable name: {}", name));
    merged[name] = value;
  }
  for (const auto& [name, value] : merged) out.env_storage.push_back(name + "=" + value);
  // A loop of its own, because push_back may move the strings as env_storage grows, and pointers
  // taken earlier would then dangle.
  for (auto& entry : out.env_storage) out.envp.push_back(entry.data());
  out.envp.push_back(nullptr);

  const auto& name = argv.front();
  if (name.find('/') != std::string::npos) {
    // Not checked here; execve reports a bad path. A relative one is resolved after the child's
    // chdir, so against cwd when that is given.
    out.program = name;
  } else {
    // The PATH the child will get, with env and unset_env applied. Without one the search text is
    // empty and nothing is found.
    const auto path = merged.find("PATH");
    auto found = find_in_search_path(name, path == merged.end() ? std::string_view{} : path->second);
    if (!found) return fail(fmt::format("program not found: {}", name));
    out.program = found->string();
  }
  // These point into the caller's strings, which must stay alive and unchanged until the fork.
  for (const auto& arg : argv) out.argv.push_back(const_cast<char*>(arg.c_str()));
  out.argv.push_back(nullptr);
  if (cwd) {
    out.cwd = cwd->string();
    out.has_cwd = true;
  }
  return out;
}

// In the forked child: async-signal-safe calls only.
[[noreturn]] void exec_child(const Prepared& p, int in_fd, int out_fd, int err_fd, int report_fd) {
  // The signal mask and ignored signals survive execve, so ours would otherwise carry over to the
  // new program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  // dup2 leaves close-on-exec off on the copy, so the standard streams stay open through the exec
  // while the originals close. A descriptor of -1 keeps the inherited stream.
  if (in_fd >= 0 && in_fd != 0) dup2(in_fd, 0);
  if (out_fd >= 0 && out_fd != 1) dup2(out_fd, 1);
  if (err_fd >= 0 && err_fd != 2) dup2(err_fd, 2);
  // Nothing of ours leaks into the child; the report pipe is already close-on-exec.
  syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  int code = 0;
  if (p.has_cwd && chdir(p.cwd.c_str()) != 0) {
    code = errno;
  } else {
    execve(p.program.c_str(), p.argv.data(), p.envp.data());
    code = errno;
  }
  ssize_t ignored = write(report_fd, &code, sizeof code);
  (void)ignored;
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run and be flushed twice.
  _exit(127);
}

// Read end first, write end second. pipe2 sets close-on-exec in the same step, so a fork in
// another thread cannot slip in before the flag is set.
Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", os_error(errno)));
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

// Reads an errno report; 0 when the pipe closed without one (the exec succeeded).
int read_report(int fd) {
  int code = 0;
  size_t got = 0;
  while (got < sizeof code) {
    const ssize_t n = read(fd, reinterpret_cast<char*>(&code) + got, sizeof code - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof code ? code : 0;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Where a stream's output goes: kept up to the limit, the rest dropped.
struct Sink {
  // References into the ChildResult being filled, so a Sink must not outlive it.
  std::string& bytes;
  size_t limit;
  bool& cut;
};

// Appends what the pipe holds now; false once it reached end of file or failed.
bool drain(int fd, const Sink& sink) {
  char buffer[16384];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // With a limit of 10, 8 bytes held and 5 read, room is 2: two bytes are kept and cut is set.
      // Reading goes on past the limit so that the child does not block on a full pipe.
      const size_t room = sink.limit - std::min(sink.limit, sink.bytes.size());
      const size_t kept = std::min(room, static_cast<size_t>(n));
      sink.bytes.append(buffer, kept);
      if (kept < static_cast<size_t>(n)) sink.cut = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

std::optional<std::filesystem::path> find_in_search_path(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  // Equality is allowed so that the text after a last ":" counts as an entry too: "/bin:" gives
  // "/bin", then an empty entry at 5, and start becomes 6 and ends the loop.
  while (start <= search_path.size()) {
    auto stop = search_path.find(':', start);
    if (stop == std::string_view::npos) stop = search_path.size();
    const auto entry = search_path.substr(start, stop - start);
    start = stop + 1;
    if (entry.empty() || entry.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(entry) / name;
    struct stat st {};
    // The regular-file test is needed because directories can pass X_OK as well. stat follows
    // symbolic links, so a link to a program counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

Result<ChildResult> run_child(const ChildOptions& options) {
  auto prepared = prepare(options.argv, options.env, options.unset_env, options.cwd);
  if (!prepared) return fail(prepared.error());

  // Standard input is a socket so that writing to a child that stopped reading gives EPIPE
  // through MSG_NOSIGNAL instead of a SIGPIPE for the whole program.
  Fd in_parent, in_child;
  if (options.stdin_data) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return fail(fmt::format("socketpair: {}", os_error(errno)));
    in_parent = Fd(pair[0]);
    in_child = Fd(pair[1]);
    // Each end keeps one direction, which makes the pair behave like a pipe from us to the child.
    shutdown(in_parent.get(), SHUT_RD);
    shutdown(in_child.get(), SHUT_WR);
  } else {
    in_child = Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in_child) return fail(fmt::format("open /dev/null: {}", os_error(errno)));
  }
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(err_pipe.error());
  auto report = make_pipe();
  if (!report) return fail(report.error());
  auto& [out_read, out_write] = *out_pipe;
  auto& [err_read, err_write] = *err_pipe;
  auto& [report_read, report_write] = *report;

  const pid_t pid = fork();
  if (pid < 0) return fail(fmt::format("fork: {}", os_error(errno)));
  if (pid == 0) {
    // Puts the child in a group whose id is its own pid, so that kill(-pid) also reaches
    // descendants that stayed in the group.
    setpgid(0, 0);
    exec_child(*prepared, in_child.get(), out_write.get(), err_write.get(), report_write.get());
  }
  // Our copy too, so a kill on time-out reaches the group even if the child has not run yet.
  setpgid(pid, pid);
  // The child's ends must be closed here before reading: while we held report_write, read_report
  // would never see end of file, and out_write or err_write would keep the output pipes open.
  in_child.reset();
  out_write.reset();
  err_write.reset();
  report_write.reset();

  // Blocks until the exec closes the child's end of the pipe or an errno arrives.
  if (const int code = read_report(report_read.get()); code != 0) {
    int status = 0;
    // The child has failed to start and is about to exit; collecting it leaves no zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(fmt::format("cannot start {}: {}", options.argv.front(), os_error(code)));
  }

  ChildResult result;
  const size_t output_limit = options.output_limit.value_or(std::string().max_size());
  const Sink out_sink{result.stdout_bytes, output_limit, result.output_cut};
  const Sink err_sink{result.stderr_bytes, output_limit, result.output_cut};
  // Becomes readable when the child ends, which wakes poll. If the call fails, the Fd is empty and
  // the loop falls back to short waits.
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  set_nonblocking(out_read.get());
  set_nonblocking(err_read.get());
  if (in_parent) set_nonblocking(in_parent.get());
  const std::string_view input = options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view{};
  size_t written = 0;
  // Nothing to send: closing at once gives the child end of file.
  if (in_parent && input.empty()) in_parent.reset();

  const bool limited = options.timeout.has_value();
  // Without a time-out this is just the current time, and limited keeps it from being used.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
  bool exited = false;
  int status = 0;
  // Once waitpid has collected the child its pid may be reused, so exited stops further calls.
  auto try_reap = [&]() {
    if (exited) return;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) exited = true;
  };

  while (true) {
    try_reap();
    if (exited) break;

    std::vector<pollfd> fds;
    if (out_read) fds.push_back({out_read.get(), POLLIN, 0});
    if (err_read) fds.push_back({err_read.get(), POLLIN, 0});
    if (in_parent) fds.push_back({in_parent.get(), POLLOUT, 0});
    if (pidfd) fds.push_back({pidfd.get(), POLLIN, 0});
    int wait_ms = -1;
    if (!pidfd) wait_ms = 20;  // no pidfd: look at the child now and then
    if (limited && !result.timed_out) {
      // With 50 ms left the wait is 50 with a pidfd and 20 without. Less than 1 ms is cut to 0, so
      // poll returns at once and the loop turns until the deadline passes.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int left_ms = static_cast<int>(std::max<long long>(0, left.count()));
      wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
    }
    const int ready = poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    // Setting timed_out first turns this test off, so the kill is tried once and later rounds wait
    // without a deadline. The next rounds still drain output until the child is reaped.
    if (limited && !result.timed_out && std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      if (kill_refusal(pid).empty()) ::kill(-pid, SIGKILL);
      continue;
    }
    if (ready <= 0) continue;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      // drain runs as part of the condition: false means the stream has ended, and closing it
      // keeps poll from reporting it again and again. A pidfd event matches no branch; try_reap
      // handles it in the next round.
      if (out_read && p.fd == out_read.get() && !drain(out_read.get(), out_sink)) out_read.reset();
      else if (err_read && p.fd == err_read.get() && !drain(err_read.get(), err_sink)) err_read.reset();
      else if (in_parent && p.fd == in_parent.get()) {
        // The child stopped reading. The rest of the input is dropped, and this is not an error.
        if (p.revents & (POLLERR | POLLHUP)) {
          in_parent.reset();
          continue;
        }
        const ssize_t n = send(in_parent.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
        if (n > 0) written += static_cast<size_t>(n);
        // A partial send goes on from written in a later round: after 60 of 100 bytes, the next
        // send offers 40. Closing after the last byte gives the child end of file.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_parent.reset();
      }
    }
  }
  // Reached with the child uncollected only when poll itself failed.
  if (!exited) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // What the child wrote before it ended is in the pipes now.
  if (out_read) drain(out_read.get(), out_sink);
  if (err_read) drain(err_read.get(), err_sink);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

Result<DetachedChild> start_detached(const DetachedOptions& options) {
  auto prepared = prepare(options.argv, options.env, options.unset_env, options.cwd);
  if (!prepared) return fail(prepared.error());
  Fd null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return fail(fmt::format("open /dev/null: {}", os_error(errno)));
  // Stays empty when no file is given or the open fails; exec_child then gets -1 and leaves both
  // output streams alone.
  Fd log;
  if (options.output_file)
    log = Fd(open(options.output_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  auto report = make_pipe();
  if (!report) return fail(report.error());
  auto& [report_read, report_write] = *report;

  if (options.own_child) {
    const pid_t child = fork();
    if (child < 0) return fail(fmt::format("fork: {}", os_error(errno)));
    if (child == 0) {
      // Succeeds because a freshly forked process does not lead a group. The new session has no
      // controlling terminal.
      setsid();
      exec_child(*prepared, null_in.get(), log.get(), log.get(), report_write.get());
    }
    report_write.reset();
    if (const int code = read_report(report_read.get()); code != 0) {
      reap_child(child, true);
      return fail(fmt::format("cannot start {}: {}", options.argv.front(), os_error(code)));
    }
    return DetachedChild{.pid = child, .output_redirected = static_cast<bool>(log)};
  }

  // The child's pid comes from the middle process on a pipe of its own: on the report pipe it
  // could arrive after the child's exec failure and be read as the errno.
  auto pid_pipe = make_pipe();
  if (!pid_pipe) return fail(pid_pipe.error());
  auto& [pid_read, pid_write] = *pid_pipe;
  const pid_t middle = fork();
  if (middle < 0) return fail(fmt::format("fork: {}", os_error(errno)));
  if (middle == 0) {
    // The middle process only starts the real child and leaves, so init adopts it.
    setsid();
    // A failed fork is reported as -1, which the parent turns into an error below.
    const pid_t child = fork();
    if (child == 0) exec_child(*prepared, null_in.get(), log.get(), log.get(), report_write.get());
    const pid_t reported = child;
    ssize_t ignored = write(pid_write.get(), &reported, sizeof reported);
    (void)ignored;
    _exit(child < 0 ? 1 : 0);
  }
  // With these copies closed and the middle process gone, both reads below end even if nothing was
  // written.
  report_write.reset();
  pid_write.reset();
  int status = 0;
  // The middle process is our direct child and exits right after its fork, so this wait is short
  // and leaves no zombie.
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t child = -1;
  size_t got = 0;
  while (got < sizeof child) {
    const ssize_t n = read(pid_read.get(), reinterpret_cast<char*>(&child) + got, sizeof child - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != sizeof child || child <= 0) return fail(fmt::format("cannot start {}: fork failed", options.argv.front()));
  // No waitpid for this failure: the process is a grandchild, which we cannot collect.
  if (const int code = read_report(report_read.get()); code != 0)
    return fail(fmt::format("cannot start {}: {}", options.argv.front(), os_error(code)));
  return DetachedChild{.pid = child, .output_redirected = static_cast<bool>(log)};
}

std::optional<ChildExit> reap_child(pid_t pid, bool wait) {
  // waitpid takes 0 and negative values as a group or as any child, and could collect one that
  // belongs to other code.
  if (pid <= 0) return std::nullopt;
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  // Covers 0 (still running) and -1 (not our child, or already collected), so a second call for
  // the same pid gives nothing.
  if (got != pid) return std::nullopt;
  ChildExit end;
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.term_signal = WTERMSIG(status);
  return end;
}

}  // namespace pelmar::platform
