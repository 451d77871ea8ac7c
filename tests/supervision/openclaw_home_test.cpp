/*
 * Checks how the gateway's home folder, bundled runtime, access token, child environment and
 * command-line program are found, with temporary folders and environment overrides in place of the
 * real machine. The plain tests set a ScopedEnv or ScopedPaths, call one lookup and compare its
 * answer. CliSearch builds a whole small world instead, in which find_openclaw_cli goes through
 * its stages: bundled shim, PATH, shells, version managers under HOME, login shells. Fake shells
 * append their arguments to shells.log and LogCapture keeps the messages, so a test sees which
 * stages ran as well as which path came back.
 */
#include "gateway/openclaw_home.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using namespace pelmar::testing;
namespace fs = std::filesystem;

// White space around the value is trimmed, and a blank or undecodable value counts as unset: "
// /data " becomes /data and then /data/.openclaw. Without a profile folder the answer is the
// literal text ~/.openclaw, with the tilde left unexpanded.
TEST(OpenclawHome, ChoosesTheFolderFromTheVariableOrTheProfile) {
  struct Case {
    // Null stands for an unset variable. The failure message has to swap in "(unset)" for it,
    // because a null char pointer must not be streamed.
    const char* env;
    bool profile;
    fs::path expected;
  } cases[] = {
      {nullptr, true, "/profile/.openclaw"},
      {"   ", true, "/profile/.openclaw"},
      {"", true, "/profile/.openclaw"},
      {" /data ", true, "/data/.openclaw"},
      {"\t/data\xE3\x80\x80", true, "/data/.openclaw"},  // ideographic space is white space too
      {"relative/dir", true, "relative/dir/.openclaw"},
      {"\xFF/bad", true, "/profile/.openclaw"},  // not UTF-8: unset
      {nullptr, false, "~/.openclaw"},
      {" ", false, "~/.openclaw"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("OPENCLAW_HOME", c.env);
    platform::PathOverrides o;
    if (c.profile)
      o.profile = "/profile";
    else
      o.no_profile = true;
    ScopedPaths paths(o);
    EXPECT_EQ(openclaw_home(), c.expected) << (c.env ? c.env : "(unset)");
  }
}

// The steps build on each other in one folder: nothing there, a file named runtime, a runtime
// folder whose node is itself a folder, and last a node file. The kind of entry decides, not its
// content, so an empty node file is enough.
TEST(OpenclawHome, RuntimeAndNodeOnlyWhenPresent) {
  TempDir dir;
  ScopedPaths paths(platform::PathOverrides{.executable_dir = dir.path()});
  EXPECT_EQ(local_runtime_dir(), std::nullopt);
  EXPECT_EQ(local_node_path(), std::nullopt);
  write_file(dir / "runtime", "a file, not a folder");
  EXPECT_EQ(local_runtime_dir(), std::nullopt);
  fs::remove(dir / "runtime");
  fs::create_directories(dir / "runtime" / "node" / "bin" / "node");  // a folder is not the program
  EXPECT_EQ(local_runtime_dir(), dir / "runtime");
  EXPECT_EQ(local_node_path(), std::nullopt);
  // The folder has to go before a file can take its name; it is empty, which fs::remove requires
  // of a folder.
  fs::remove(dir / "runtime" / "node" / "bin" / "node");
  write_file(dir / "runtime" / "node" / "bin" / "node", "");
  EXPECT_EQ(local_node_path(), dir / "runtime" / "node" / "bin" / "node");
  // No openclaw folder exists here, so this shows that the script path is only put together, not
  // looked up.
  EXPECT_EQ(gateway_entry_script(dir / "runtime"), dir / "runtime" / "openclaw" / "openclaw.mjs");
  // A linked runtime folder counts, as the build lays it out with links.
  TempDir other;
  // The expected path keeps the link's own name under the second folder; a result resolved to the
  // link's target would fail the comparison.
  fs::create_directory_symlink(dir / "runtime", other / "runtime");
  ScopedPaths linked(platform::PathOverrides{.executable_dir = other.path()});
  EXPECT_EQ(local_node_path(), other / "runtime" / "node" / "bin" / "node");
}

// Strictness covers the whole document, not just the token: one bad byte under the unrelated key x
// makes the answer empty. A refused text, a token that is not a string and a missing file all give
// the same empty string, so a caller cannot tell them apart.
TEST(OpenclawHome, ReadsTheTokenOnlyFromStrictJson) {
  TempDir dir;
  // The variable names the parent folder; .openclaw is added below it, which is why that folder is
  // created next.
  ScopedEnv env("OPENCLAW_HOME", dir.path().c_str());
  fs::create_directories(dir / ".openclaw");
  const auto file = dir / ".openclaw" / "openclaw.json";
  struct Case {
    const char* name;
    std::string text;
    std::string token;
  } cases[] = {
      {"plain", R"({"gateway": {"auth": {"token": "abc"}}})", "abc"},
      {"trailing white space", "{\"gateway\": {\"auth\": {\"token\": \"abc\"}}}\n \t\n", "abc"},
      {"blanks kept", R"({"gateway": {"auth": {"token": " a b "}}})", " a b "},
      {"empty token", R"({"gateway": {"auth": {"token": ""}}})", ""},
      {"number token", R"({"gateway": {"auth": {"token": 42}}})", ""},
      {"auth not an object", R"({"gateway": {"auth": "token"}})", ""},
      {"top level array", R"([{"gateway": {"auth": {"token": "abc"}}}])", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"gateway\": {\"auth\": {\"token\": \"abc\"}}}", ""},
      {"comment", "{\"gateway\": {\"auth\": {\"token\": \"abc\"}}} // x", ""},
      {"trailing comma", R"({"gateway": {"auth": {"token": "abc",}}})", ""},
      {"trailing data", R"({"gateway": {"auth": {"token": "abc"}}} {})", ""},
      {"not UTF-8", "{\"gateway\": {\"auth\": {\"token\": \"abc\"}}, \"x\": \"\xFF\"}", ""},
      {"duplicate: later wins", R"({"gateway": {"auth": {"token": "old"}}, "gateway": {"auth": {"token": "new"}}})", "new"},
  };
  // This has to come before the loop, which leaves an openclaw.json behind.
  EXPECT_EQ(read_gateway_token(), "");  // no file
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(read_gateway_token(), c.token) << c.name;
  }
}

// The child's PATH is the program's own folder, then /usr/bin and /usr/local/bin, then whatever
// was inherited. The whole map is compared in two places, so an extra variable would fail too, and
// NODE_PATH may appear only when it is set.
TEST(OpenclawHome, ChildEnvironmentPutsTheProgramFolderFirst) {
  ScopedEnv path("PATH", "/sbin:/bin");
  // With HOME unset, the child's HOME comes from the profile folder.
  ScopedEnv home("HOME", nullptr);
  ScopedEnv node_path("NODE_PATH", nullptr);
  ScopedPaths paths(platform::PathOverrides{.profile = "/profile"});
  using Env = std::map<std::string, std::string>;
  EXPECT_EQ(openclaw_child_env("/app/runtime/bin/openclaw"),
            (Env{{"PATH", "/app/runtime/bin:/usr/bin:/usr/local/bin:/sbin:/bin"}, {"HOME", "/profile"}}));
  // No empty entry (the current folder) for a bare program name or an empty inherited PATH.
  EXPECT_EQ(openclaw_child_env("openclaw").at("PATH"), "/usr/bin:/usr/local/bin:/sbin:/bin");
  {
    // The inner scope gives the inherited PATH back afterwards; the later checks expect /sbin:/bin
    // at the end again.
    ScopedEnv no_path("PATH", nullptr);
    EXPECT_EQ(openclaw_child_env("/x/openclaw").at("PATH"), "/x:/usr/bin:/usr/local/bin");
  }
  ScopedEnv home_set("HOME", "/home/me");
  ScopedEnv node_set("NODE_PATH", "/lib/node");
  EXPECT_EQ(openclaw_child_env("/x/openclaw"),
            (Env{{"PATH", "/x:/usr/bin:/usr/local/bin:/sbin:/bin"}, {"HOME", "/home/me"}, {"NODE_PATH", "/lib/node"}}));
  // With a HOME that is not UTF-8 and no profile folder to take its place, /tmp is the last
  // resort.
  ScopedEnv bad_home("HOME", "/home/\xFF");
  ScopedPaths no_profile(platform::PathOverrides{.no_profile = true});
  EXPECT_EQ(openclaw_child_env("/x/openclaw").at("HOME"), "/tmp");
}

// A temporary world for the command-line search: an executable folder, a PATH of fake programs
// (including sh, bash and zsh that log their arguments) and a HOME.
class CliSearch : public ::testing::Test {
 protected:
  // PATH is cut down to the bin folder, so a shell looked up there by name is one of the fakes.
  // They start out silent; a test that wants an answer writes that shell again.
  void SetUp() override {
    fs::create_directories(root_ / "exe");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "home");
    paths_ = std::make_unique<ScopedPaths>(platform::PathOverrides{.profile = root_ / "home", .executable_dir = root_ / "exe"});
    path_ = std::make_unique<ScopedEnv>("PATH", (root_ / "bin").c_str());
    home_ = std::make_unique<ScopedEnv>("HOME", (root_ / "home").c_str());
    for (const char* shell : {"sh", "bash", "zsh"}) fake_shell(shell, "");
  }
  // The overrides are undone in the reverse of the order in which SetUp made them, while the
  // temporary folder still exists.
  void TearDown() override {
    home_.reset();
    path_.reset();
    paths_.reset();
  }
  // A shell that records its arguments and prints `answer` when asked with `when_args`.
  void fake_shell(const std::string& name, const std::string& answer, const std::string& when_args = "") {
    // The call is logged before any answer, so a silent shell leaves a trace too. The arguments
    // are matched by prefix, which separates the two kinds of call: "-c" matches "-c which
    // openclaw" but not "-l -c which openclaw". The blanks around the answer are there to be
    // trimmed by the search.
    write_script(root_ / "bin" / name,
                 "echo \"" + name + " $*\" >> '" + (root_ / "shells.log").string() + "'\n" +
                     (answer.empty() ? std::string()
                                     : "case \"$*\" in \"" + when_args + "\"*) echo '  " + answer + "  ';; *) echo '';; esac"));
  }
  fs::path program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    write_script(path, "echo openclaw");
    return path;
  }
  // One line for each call, in call order. The log does not exist until a fake runs, and the tests
  // count on an empty string then.
  std::string shells() { return pelmar::testing::read_file(root_ / "shells.log"); }

  // Must stay ahead of root_, which is initialised from it.
  TempDir dir_;
  fs::path root_ = dir_.path();
  std::unique_ptr<ScopedPaths> paths_;
  std::unique_ptr<ScopedEnv> path_, home_;
  LogCapture logs_;
};

// The second program on PATH proves the precedence, and the single log message proves that the
// search ended at the shim.
TEST_F(CliSearch, BundledShimComesFirst) {
  const auto shim = program(root_ / "exe" / "runtime" / "bin" / "openclaw");
  program(root_ / "bin" / "openclaw");
  EXPECT_EQ(find_openclaw_cli(), shim);
  EXPECT_EQ(logs_.messages(), std::vector<std::string>{"Found bundled openclaw: " + shim.string()});
}

TEST_F(CliSearch, BundledRuntimeWithoutShimIsLoggedThenThePathIsSearched) {
  const auto runtime = root_ / "exe" / "runtime";
  fs::create_directories(runtime / "node" / "bin");
  write_file(runtime / "node" / "bin" / "node", "");
  fs::create_directories(runtime / "openclaw");
  write_file(runtime / "openclaw" / "openclaw.mjs", "");
  const auto on_path = program(root_ / "bin" / "openclaw");
  EXPECT_EQ(find_openclaw_cli(), on_path);
  EXPECT_EQ(logs_.messages(),
            (std::vector<std::string>{"Found bundled Node.js + OpenClaw (no shim): " + (runtime / "node/bin/node").string() +
                                          " " + (runtime / "openclaw/openclaw.mjs").string(),
                                      "Found openclaw in PATH: " + on_path.string()}));
  EXPECT_EQ(shells(), "");  // found before any shell ran
}

// The working folder holds a runnable openclaw, so an empty entry or "." taken as that folder
// would be found before the good one. The other bad entries offer a folder and a file without
// execute permission under the right name.
TEST_F(CliSearch, PathSkipsEmptyRelativeFoldersAndNonPrograms) {
  fs::create_directories(root_ / "dir-entry" / "openclaw");
  fs::create_directories(root_ / "plain-entry");
  write_file(root_ / "plain-entry" / "openclaw", "not executable");
  program(root_ / "cwd" / "openclaw");
  const auto good = program(root_ / "good" / "openclaw");
  const auto old_cwd = fs::current_path();
  fs::current_path(root_ / "cwd");
  ScopedEnv path("PATH", (":" + (root_ / "dir-entry").string() + ":.:cwd:" + (root_ / "plain-entry").string() + "::" +
                          (root_ / "good").string() + ":" + (root_ / "bin").string())
                             .c_str());
  auto found = find_openclaw_cli();
  // The working folder belongs to the whole process, so it is put back before the check instead of
  // staying in a folder that is about to be deleted.
  fs::current_path(old_cwd);
  EXPECT_EQ(found, good);
}

// The target lies outside PATH, so only a shell can reveal it. The log ends with bash: sh was
// asked first and said nothing, and zsh was not asked any more.
TEST_F(CliSearch, ShellsAreAskedInOrderAndTheirAnswerTrimmed) {
  const auto target = program(root_ / "elsewhere" / "openclaw");
  fake_shell("bash", target.string(), "-c");
  EXPECT_EQ(find_openclaw_cli(), target);
  EXPECT_EQ(shells(), "sh -c which openclaw 2>/dev/null || echo ''\nbash -c which openclaw 2>/dev/null || echo ''\n");
  EXPECT_EQ(logs_.messages().back(), "Found openclaw via shell (bash): " + target.string());
}

// Each answer fails in its own way: an absolute path to a folder, a relative path, and an absolute
// path to nothing. The login calls get an empty line, so the whole search ends without a result.
TEST_F(CliSearch, ShellAnswersThatAreNotProgramsAreIgnored) {
  fs::create_directories(root_ / "a-folder");
  fake_shell("sh", (root_ / "a-folder").string(), "-c");
  fake_shell("bash", "relative/openclaw", "-c");
  fake_shell("zsh", (root_ / "missing").string(), "-c");
  EXPECT_EQ(find_openclaw_cli(), std::nullopt);
}

TEST_F(CliSearch, VersionManagersInOrder) {
  const auto home = root_ / "home";
  struct Case {
    fs::path relative;
    std::string log;
  } cases[] = {
      {".nvm/versions/node/v22.1.0/bin/openclaw", "Found openclaw via nvm: "},
      {".local/share/fnm/aliases/default/bin/openclaw", "Found openclaw via fnm default: "},
      {".local/share/fnm/node-versions/v24/installation/bin/openclaw", "Found openclaw via fnm: "},
      {".volta/bin/openclaw", "Found openclaw via Volta: "},
      {".asdf/shims/openclaw", "Found openclaw via asdf: "},
      {".npm-global/bin/openclaw", "Found openclaw via npm global: "},
  };
  // Lay them all out, then take them away from the first: each is found only when the ones
  // before it are gone.
  fs::create_directories(home / ".nvm/versions/node/v20.0.0");  // a version without the program
  for (const auto& c : cases) program(home / c.relative);
  for (const auto& c : cases) {
    EXPECT_EQ(find_openclaw_cli(), home / c.relative);
    EXPECT_EQ(logs_.messages().back(), c.log + (home / c.relative).string());
    fs::remove(home / c.relative);
  }
}

// The profile override still names the same home folder, so this also shows that the version
// managers are looked for under HOME alone, with no fallback to the profile.
TEST_F(CliSearch, WithoutHomeTheLoginShellsFollowDirectly) {
  program(root_ / "home" / ".volta/bin/openclaw");
  const auto target = program(root_ / "login" / "openclaw");
  fake_shell("zsh", target.string(), "-l -c");
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(find_openclaw_cli(), target);
  EXPECT_EQ(logs_.messages().back(), "Found openclaw via login shell (zsh): " + target.string());
  // The plain round asks sh, bash and zsh; the login round asks only bash and zsh.
  EXPECT_EQ(shells(),
            "sh -c which openclaw 2>/dev/null || echo ''\n"
            "bash -c which openclaw 2>/dev/null || echo ''\n"
            "zsh -c which openclaw 2>/dev/null || echo ''\n"
            "bash -l -c which openclaw 2>/dev/null || echo ''\n"
            "zsh -l -c which openclaw 2>/dev/null || echo ''\n");
}

TEST_F(CliSearch, NothingFoundWarns) {
  fs::remove(root_ / "bin" / "zsh");  // a shell that is not there only skips its step
  EXPECT_EQ(find_openclaw_cli(), std::nullopt);
  auto warnings = logs_.at(log::Level::Warn);
  // The lines below index the first warning, so a wrong count has to stop the test here.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message,
            "openclaw binary not found (searched PATH, homebrew, which, nvm, fnm, volta, asdf, npm-global, login shell)");
  EXPECT_EQ(warnings[0].target, log::kGateway);
  EXPECT_EQ(shells(),
            "sh -c which openclaw 2>/dev/null || echo ''\n"
            "bash -c which openclaw 2>/dev/null || echo ''\n"
            "bash -l -c which openclaw 2>/dev/null || echo ''\n");
}
