/*
 * Runs real programs such as /bin/sh and /bin/cat and compares what comes back: output bytes, exit
 * code, ending signal and the flags for a time limit or cut output. Blocking runs go through
 * run_child, mostly by way of run_ok, and a start that fails comes back as an error text rather
 * than an exit code. Detached children only hand back a pid, so their tests read what they wrote
 * from a log file, and one started with own_child must also be collected with reap_child. The last
 * test starts nothing and checks the program lookup against a small folder tree.
 */
#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/temp_dir.hpp"

using namespace pelmar::platform;
using pelmar::testing::read_file;
using pelmar::testing::ScopedEnv;
using pelmar::testing::TempDir;
using pelmar::testing::write_file;
using pelmar::testing::write_script;

namespace {

// A failed start is recorded as a test failure with its error text, and an empty result is
// returned so that the caller's checks still run. EXPECT is needed here because gtest's ASSERT
// macros work only in functions that return void.
ChildResult run_ok(ChildOptions options) {
  auto result = run_child(options);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  return result ? *result : ChildResult{};
}

}  // namespace

TEST(ChildProcess, CapturesBothStreamsAndExitCode) {
  auto r = run_ok({.argv = {"/bin/sh", "-c", "printf 'out\\n'; printf 'err' >&2; exit 3"}});
  EXPECT_EQ(r.stdout_bytes, "out\n");
  EXPECT_EQ(r.stderr_bytes, "err");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_FALSE(r.success());
}

TEST(ChildProcess, ArgumentsReachTheProgramUntouchedByAnyShell) {
  // printf repeats its format for each argument, so each of the four is followed by one bar. The
  // empty last argument shows as the second bar at the end; if it were dropped, the output would
  // end in a single bar.
  auto r = run_ok({.argv = {"/usr/bin/printf", "%s|", "a b", "$(id)", "`x`;y", ""}});
  EXPECT_EQ(r.stdout_bytes, "a b|$(id)|`x`;y||");
  EXPECT_TRUE(r.success());
}

TEST(ChildProcess, StandardInputIsEmptyUnlessDataIsGiven) {
  // With no data given, cat must meet the end of its input at once. A child that inherited the
  // test's own input could wait on a terminal.
  EXPECT_EQ(run_ok({.argv = {"/bin/cat"}}).stdout_bytes, "");
  std::string big(1 << 20, 'x');  // larger than a pipe buffer: needs writing while reading
  big += "end";
  // cat stops reading once its own output pipe is full, so a parent that wrote all 1,048,579 bytes
  // before reading any would wait forever.
  auto r = run_ok({.argv = {"/bin/cat"}, .stdin_data = big});
  EXPECT_EQ(r.stdout_bytes, big);
}

TEST(ChildProcess, ChildThatIgnoresItsInputDoesNotHurtUs) {
  // The shell closes its input while up to 1 MiB is still to be written. Writing to a pipe without
  // a reader raises SIGPIPE, which by default ends the writer, so the run has to survive that and
  // still return the output.
  auto r = run_ok({.argv = {"/bin/sh", "-c", "exec 0<&-; echo done"}, .stdin_data = std::string(1 << 20, 'y')});
  EXPECT_EQ(r.stdout_bytes, "done\n");
}

TEST(ChildProcess, EnvironmentIsInheritedAmendedAndTrimmed) {
  ScopedEnv keep("PELMAR_TEST_KEEP", "kept");
  ScopedEnv drop("PELMAR_TEST_DROP", "dropped");
  // ${NAME-unset} without a colon prints "unset" only when the variable does not exist. A variable
  // merely set to an empty value would print nothing, so this tells removal from blanking.
  auto r = run_ok({.argv = {"/bin/sh", "-c", "echo \"$PELMAR_TEST_KEEP|${PELMAR_TEST_DROP-unset}|$PELMAR_TEST_NEW\""},
                   .env = {{"PELMAR_TEST_NEW", "new value"}},
                   .unset_env = {"PELMAR_TEST_DROP"}});
  EXPECT_EQ(r.stdout_bytes, "kept|unset|new value\n");
}

TEST(ChildProcess, WorkingFolderIsApplied) {
  TempDir dir;
  auto r = run_ok({.argv = {"/bin/pwd"}, .cwd = dir.path()});
  // The temporary folder may lie behind a symbolic link while pwd prints the resolved path, so the
  // expected side is resolved too.
  EXPECT_EQ(r.stdout_bytes, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ChildProcess, BareNamesAreSearchedInTheChildsPath) {
  TempDir dir;
  write_script(dir / "fake-tool", "echo fake \"$@\"");
  // The tool's folder is only in the PATH given to the child, so finding it shows that the lookup
  // uses that PATH and not the test's own. The script needs just echo, which shells build in, so
  // no other folder has to be listed.
  auto r = run_ok({.argv = {"fake-tool", "one"}, .env = {{"PATH", dir.path().string()}}});
  EXPECT_EQ(r.stdout_bytes, "fake one\n");

  auto missing = run_child({.argv = {"fake-tool"}, .env = {{"PATH", "/nonexistent"}}});
  ASSERT_FALSE(missing.has_value());
  // The whole message is compared, so a change to its wording has to be made here as well.
  EXPECT_EQ(missing.error(), "program not found: fake-tool");
}

TEST(ChildProcess, StartFailuresAreErrors) {
  TempDir dir;
  write_file(dir / "not-executable", "#!/bin/sh\necho hi\n");
  // The first file holds a valid script, so only its missing execute permission can stop it. The
  // others are a path that does not exist, an empty argument list and an empty program name.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {(dir / "not-executable").string()}, {(dir / "missing").string()}, {}, {""}}) {
    auto r = run_child({.argv = argv});
    EXPECT_FALSE(r.has_value()) << (argv.empty() ? "(none)" : argv[0]);
  }
  auto bad_cwd = run_child({.argv = {"/bin/true"}, .cwd = dir / "no-such-folder"});
  ASSERT_FALSE(bad_cwd.has_value());
  // The program exists, so the system's text for a missing entry can only be about the folder.
  EXPECT_NE(bad_cwd.error().find("No such file or directory"), std::string::npos) << bad_cwd.error();
}

TEST(ChildProcess, TimeLimitKillsTheChildAndItsGroup) {
  TempDir dir;
  // The grandchild would keep the output pipe open; the group kill ends it too.
  auto r = run_ok({.argv = {"/bin/sh", "-c", "echo started; sleep 30 & sleep 30; echo never"},
                   .timeout = std::chrono::milliseconds(300)});
  EXPECT_TRUE(r.timed_out);
  // A child ended by a signal has exit code -1, a value outside the 0 to 255 that a real exit
  // gives.
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.exit_code, -1);
  // Output from before the limit is kept. Had only the foreground sleep been killed, the shell
  // would have gone on to print "never".
  EXPECT_EQ(r.stdout_bytes, "started\n");
  EXPECT_FALSE(r.success());
}

TEST(ChildProcess, OutputPastTheLimitIsReadAndDropped) {
  // 200 KiB on each stream: a child whose output is not read on would block on the full pipe.
  const std::string writes = "head -c 204800 /dev/zero | tr '\\0' o; head -c 204800 /dev/zero | tr '\\0' e >&2; echo done >&2";
  // The limit counts for each stream on its own: both keep their first 1000 bytes out of 204800.
  // The time limit turns a child blocked on a full pipe into a failed check instead of a hanging
  // test.
  auto cut = run_ok({.argv = {"/bin/sh", "-c", writes}, .timeout = std::chrono::seconds(20), .output_limit = 1000});
  EXPECT_EQ(cut.stdout_bytes, std::string(1000, 'o'));
  EXPECT_EQ(cut.stderr_bytes, std::string(1000, 'e'));
  EXPECT_TRUE(cut.output_cut);
  // Exit code 0 comes from the last echo, so the child got through all its writes although most of
  // them were dropped.
  EXPECT_EQ(cut.exit_code, 0);
  EXPECT_FALSE(cut.timed_out);

  // Output of exactly the limit, five bytes of five, is not cut; the flag needs at least one byte
  // more.
  auto whole = run_ok({.argv = {"/bin/sh", "-c", "printf 12345"}, .output_limit = 5});
  EXPECT_EQ(whole.stdout_bytes, "12345");
  EXPECT_FALSE(whole.output_cut);
}

TEST(ChildProcess, DoesNotWaitForOutputOfOrphanedGrandchildren) {
  // The background sleep inherits the output pipe and holds it open after the shell has exited, so
  // reading until the end of the stream would last as long as the sleep.
  auto r = run_ok({.argv = {"/bin/sh", "-c", "sleep 2 & echo hi"}});
  EXPECT_EQ(r.stdout_bytes, "hi\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(ChildProcess, ReportsTheEndingSignal) {
  // $$ is the shell's own pid, so it ends itself. The signal is reported as with a time limit, and
  // timed_out is what tells the two apart.
  auto r = run_ok({.argv = {"/bin/sh", "-c", "kill -TERM $$"}});
  EXPECT_EQ(r.term_signal, SIGTERM);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_FALSE(r.timed_out);
}

TEST(ChildProcess, DetachedChildAppendsToItsLogAndIsNotOurs) {
  TempDir dir;
  const auto log = dir / "out.log";
  // This first line has to survive, which shows that the log is appended to and not truncated.
  write_file(log, "before\n");
  auto started = start_detached({.argv = {"/bin/sh", "-c", "echo \"out $X\"; echo err >&2; echo $(ps -o sid= -p $$)"},
                                 .env = {{"X", "1"}},
                                 .output_file = log});
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(started->output_redirected);
  EXPECT_GT(started->pid, 1);
  // Not our child: nothing to reap, nothing left as a zombie.
  EXPECT_EQ(waitpid(started->pid, nullptr, WNOHANG), -1);
  std::string text;
  // A process that is not ours cannot be waited for, so the log is polled for up to 500 times 10
  // ms, about 5 seconds, until it has four lines: "before" and the child's three.
  for (int i = 0; i < 500; ++i) {
    text = read_file(log);
    if (std::count(text.begin(), text.end(), '\n') >= 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // rfind with position 0 can only match at the start, so this checks the beginning of the text.
  ASSERT_EQ(text.rfind("before\nout 1\nerr\n", 0), 0u) << text;
  // It runs in a session of its own, apart from ours.
  EXPECT_NE(std::stoi(text.substr(std::string("before\nout 1\nerr\n").size())), getsid(0)) << text;
}

TEST(ChildProcess, DetachedCreatesItsLogOnlyWhenMissing) {
  TempDir dir;
  // A log that cannot be opened does not stop the start; the result only says that the output was
  // not redirected.
  auto started = start_detached({.argv = {"/bin/true"}, .output_file = dir / "missing-folder" / "log"});
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_FALSE(started->output_redirected);
  auto fresh = start_detached({.argv = {"/bin/true"}, .output_file = dir / "fresh.log"});
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_TRUE(fresh->output_redirected);
  // A new log is readable and writable by its owner alone, mode 0600. The mask leaves just the
  // nine permission bits to compare.
  EXPECT_EQ(std::filesystem::status(dir / "fresh.log").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Even a detached start reports a program that could not be run, instead of returning a pid.
  auto missing = start_detached({.argv = {(dir / "nothing").string()}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

TEST(ChildProcess, OwnDetachedChildGivesItsExitOnce) {
  TempDir dir;
  auto exited = start_detached({.argv = {"/bin/sh", "-c", "echo sid $(ps -o sid= -p $$ | tr -d ' '); exit 78"},
                                .output_file = dir / "log", .own_child = true});
  ASSERT_TRUE(exited.has_value()) << exited.error();
  // The second argument makes the call wait for the exit. Without it, as further down, a child
  // that still runs gives an empty result at once.
  auto end = reap_child(exited->pid, true);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exit_code, 78);
  EXPECT_EQ(end->term_signal, 0);
  EXPECT_FALSE(reap_child(exited->pid, true).has_value());  // collected already
  // Still in a session of its own, which it leads.
  EXPECT_EQ(read_file(dir / "log"), "sid " + std::to_string(exited->pid) + "\n");

  auto running = start_detached({.argv = {"/bin/sleep", "30"}, .own_child = true});
  ASSERT_TRUE(running.has_value()) << running.error();
  EXPECT_FALSE(reap_child(running->pid).has_value());  // still running
  ASSERT_EQ(::kill(running->pid, SIGTERM), 0);
  end = reap_child(running->pid, true);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exit_code, -1);
  EXPECT_EQ(end->term_signal, SIGTERM);

  auto missing = start_detached({.argv = {(dir / "nothing").string()}, .own_child = true});
  EXPECT_FALSE(missing.has_value());
}

TEST(ChildProcess, SearchPathSkipsEmptyRelativeAndNonPrograms) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a" / "tool");  // a folder is not a program
  std::filesystem::create_directories(dir / "b");
  write_file(dir / "b" / "tool", "not executable");
  std::filesystem::create_directories(dir / "c");
  write_script(dir / "c" / "tool", "true");
  const auto a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  // The entries are, in order: empty, a with a folder of that name, empty, b with a file that
  // cannot be run, the current folder, a relative folder, and c. The first six are passed over and
  // c gives the match.
  EXPECT_EQ(find_in_search_path("tool", ":" + a + "::" + b + ":.:relative:" + c), dir / "c" / "tool");
  EXPECT_EQ(find_in_search_path("tool", a + ":" + b), std::nullopt);
  EXPECT_EQ(find_in_search_path("tool", ""), std::nullopt);
  // A name with a slash is refused although c/tool exists below the given folder.
  EXPECT_EQ(find_in_search_path("c/tool", dir.path().string()), std::nullopt);
  // The current folder is never searched, even when it holds the program.
  std::error_code ec;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir / "c");
  EXPECT_EQ(find_in_search_path("tool", ":."), std::nullopt);
  // The working folder belongs to the whole process, so it is put back for later tests and before
  // the temporary folder goes away.
  std::filesystem::current_path(old, ec);
}
