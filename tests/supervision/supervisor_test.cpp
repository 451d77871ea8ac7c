/*
 * Checks the steps around a gateway start: filling in configuration defaults, clearing out an
 * older install, recognising the bundled node process and explaining a start that ended. The
 * apply_ functions edit a json value in memory and report whether they changed it, so tables of
 * before and after cover them; the ensure_ steps do such work on openclaw.json itself and run on
 * ConfigSteps' temporary home. LegacyCleanup adds a fake npm, and the process check starts real
 * copies of sleep. For a failed start, classify_gateway_end turns exit and output into a kind and
 * a message, which gateway_start_failure_text puts into words.
 */
#include "gateway/supervisor.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "gateway/openclaw_config.hpp"
#include "platform/child_process.hpp"
#include "platform/processes.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using nlohmann::json;
using pelmar::testing::LogCapture;
using pelmar::testing::read_file;
using pelmar::testing::ScopedEnv;
using pelmar::testing::ScopedProfile;
using pelmar::testing::TempDir;
using pelmar::testing::write_file;
using pelmar::testing::write_script;
namespace fs = std::filesystem;

// The mode is added only when exec has neither a mode nor a security key; a mode of null already
// counts as a choice and stays. A tools or exec value of the wrong type is replaced by an object,
// while neighbouring keys such as web or ask are kept.
TEST(ExecFullAccess, Table) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: unchanged
  } cases[] = {
      {R"({})", R"({"tools": {"exec": {"mode": "full"}}})"},
      {R"({"tools": 5})", R"({"tools": {"exec": {"mode": "full"}}})"},
      {R"({"tools": {"web": 1}})", R"({"tools": {"web": 1, "exec": {"mode": "full"}}})"},
      {R"({"tools": {"exec": "x"}})", R"({"tools": {"exec": {"mode": "full"}}})"},
      {R"({"tools": {"exec": {"ask": true}}})", R"({"tools": {"exec": {"ask": true, "mode": "full"}}})"},
      {R"({"tools": {"exec": {"security": "strict"}}})", nullptr},
      {R"({"tools": {"exec": {"mode": "sandbox"}}})", nullptr},
      {R"({"tools": {"exec": {"mode": null}}})", nullptr},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.in);
    EXPECT_EQ(apply_exec_full_access(doc), c.out != nullptr) << c.in;
    EXPECT_EQ(doc, json::parse(c.out ? c.out : c.in)) << c.in;
  }
}

// Two rules with different force. Compaction keys are filled in only where missing, and only if
// defaults is an object, so "off" and even a badly typed "x" stay. A model's maxTokens is
// overwritten instead: an entry with an id key, even a null one, ends up with the integer 98304,
// whatever it had. Entries without an id, and providers or model lists of the wrong shape, are
// passed over.
TEST(CompactionDefaults, Table) {
  // Spliced into two rows: once as the expected result for empty defaults, once as input that
  // needs no change.
  const char* full = R"({"mode": "safeguard", "maxActiveTranscriptBytes": "1.5mb", "keepRecentTokens": 20000})";
  struct Case {
    std::string in;
    std::string out;  // empty: unchanged
  } cases[] = {
      {R"({})", ""},
      {R"({"agents": {}})", ""},
      {R"({"agents": {"defaults": 1}})", ""},
      {R"({"agents": {"defaults": {}}})", std::string(R"({"agents": {"defaults": {"compaction": )") + full + "}}}"},
      {R"({"agents": {"defaults": {"compaction": {"mode": "off", "keepRecentTokens": "x"}}}})",
       R"({"agents": {"defaults": {"compaction": {"mode": "off", "keepRecentTokens": "x", "maxActiveTranscriptBytes": "1.5mb"}}}})"},
      {R"({"agents": {"defaults": {"compaction": "auto"}}})", ""},
      {std::string(R"({"agents": {"defaults": {"compaction": )") + full + "}}}", ""},
      {R"({"models": {"providers": {"p": {"models": [{"id": "m", "maxTokens": 98304}]}}}})", ""},
      {R"({"models": {"providers": {"p": {"models": [{"id": "m", "maxTokens": 98304.0}]}}}})",
       R"({"models": {"providers": {"p": {"models": [{"id": "m", "maxTokens": 98304}]}}}})"},
      {R"({"models": {"providers": {"a": {"models": [{"id": null}, {"id": 1, "maxTokens": "98304"}, {"name": "x", "maxTokens": 5}, 7]},
                                    "b": {"models": {"id": "not an array"}}, "c": 3}}})",
       R"({"models": {"providers": {"a": {"models": [{"id": null, "maxTokens": 98304}, {"id": 1, "maxTokens": 98304}, {"name": "x", "maxTokens": 5}, 7]},
                                    "b": {"models": {"id": "not an array"}}, "c": 3}}})"},
      {R"({"models": {"providers": {"p": {"models": [{"id": "m", "maxTokens": -98304}]}}}})",
       R"({"models": {"providers": {"p": {"models": [{"id": "m", "maxTokens": 98304}]}}}})"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.in);
    EXPECT_EQ(apply_compaction_defaults(doc), !c.out.empty()) << c.in;
    EXPECT_EQ(doc, json::parse(c.out.empty() ? c.in : c.out)) << c.in;
  }
  // The float becomes the integer in the file, too.
  auto doc = json::parse(R"({"models": {"providers": {"p": {"models": [{"id": "m", "maxTokens": 98304.0}]}}}})");
  apply_compaction_defaults(doc);
  // The json comparison treats 98304 and 98304.0 as equal, so the table above cannot see the
  // difference; only the stored number type and the dumped text show it.
  EXPECT_TRUE(doc["models"]["providers"]["p"]["models"][0]["maxTokens"].is_number_integer());
  EXPECT_NE(doc.dump().find("\"maxTokens\":98304}"), std::string::npos);
}

class ConfigSteps : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_); }
  // Must stay the first member, since the environment override and the paths are initialised from
  // it.
  TempDir dir_;
  ScopedEnv env_{"OPENCLAW_HOME", dir_.path().c_str()};
  fs::path home_ = dir_ / ".openclaw";
  fs::path file_ = home_ / "openclaw.json";
  LogCapture logs_;
  // INFO and WARN lines (the atomic write's DEBUG lines left out).
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : logs_.records())
      if (r.level >= log::Level::Info) out.push_back(r.message);
    return out;
  }
};

// The home folder itself is gone at the start, so the step has to create the folder as well as the
// file.
TEST_F(ConfigSteps, ExecStepCreatesTheFileAndRemovesLegacyApprovals) {
  fs::remove(home_);
  ensure_exec_full_access();
  EXPECT_EQ(read_file(file_), "{\n  \"tools\": {\n    \"exec\": {\n      \"mode\": \"full\"\n    }\n  }\n}");
  // Owner access only: this is also the file that holds the gateway token.
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lines(), std::vector<std::string>{"ensure_exec_full_access: ensured tools.exec.mode=full"});

  write_file(home_ / "exec-approvals.json", "{}");
  ensure_exec_full_access();  // nothing more to set: no write, one line for the removal
  EXPECT_FALSE(fs::exists(home_ / "exec-approvals.json"));
  EXPECT_EQ(lines().back(), "ensure_exec_full_access: removed legacy exec-approvals.json (2026.8.1 uses SQLite defaults)");
  // Two lines in all: one for the first write and one for the removal. A second write would have
  // added a third.
  EXPECT_EQ(lines().size(), 2u);
}

// Three texts fail strict reading (a trailing comma, a byte-order mark, a bad byte), one is an
// array instead of an object, and one parses but leaves neither step anything to add. All must
// stay the same byte for byte.
TEST_F(ConfigSteps, StepsLeaveFilesTheyMustNotTouch) {
  for (const std::string& text : {std::string("{\"tools\": 1,}"), std::string("\xEF\xBB\xBF{}"), std::string("[1, 2]"),
                                 std::string("{\"b\": 1, \"tools\": {\"exec\": {\"security\": \"x\"}}}"),
                                 std::string("{\"x\": \"\xFF\"}")}) {
    write_file(file_, text);
    ensure_exec_full_access();
    ensure_compaction_defaults();
    EXPECT_EQ(read_file(file_), text);
  }
  // This looks at all captured messages, not just lines(), so not even the DEBUG line of an atomic
  // write may appear.
  EXPECT_TRUE(logs_.messages().empty());
  fs::remove(file_);
  // Unlike the exec step, this one does not create a missing file.
  ensure_compaction_defaults();
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ConfigSteps, CompactionStepKeepsTheLayoutThroughTheAtomicWrite) {
  // zeta stands before agents and b before a, an order that plain nlohmann::json would lose, as it
  // sorts keys by name. It has to survive the rewrite, and so does the final newline. The added
  // compaction keys come in name order.
  write_file(file_, "{\n  \"zeta\": {\n    \"b\": 1,\n    \"a\": 2\n  },\n  \"agents\": {\n    \"defaults\": {}\n  }\n}\n");
  // Lets others read the file first, so the check below shows that the write narrows the
  // permissions to the owner.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ensure_compaction_defaults();
  EXPECT_EQ(read_file(file_),
            "{\n  \"zeta\": {\n    \"b\": 1,\n    \"a\": 2\n  },\n  \"agents\": {\n    \"defaults\": {\n"
            "      \"compaction\": {\n        \"keepRecentTokens\": 20000,\n        \"maxActiveTranscriptBytes\": \"1.5mb\",\n"
            "        \"mode\": \"safeguard\"\n      }\n    }\n  }\n}\n");
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lines(), std::vector<std::string>{"ensure_compaction_defaults: 已补齐 compaction 默认 + 统一 maxTokens=98304"});
  // Clears any temporary file left by the write above, so a folder can take its name; fs::remove
  // does not mind if nothing is there.
  fs::remove(home_ / ".openclaw.json.tmp");
  fs::create_directory(home_ / ".openclaw.json.tmp");  // the write cannot make its temporary file
  write_file(file_, R"({"agents": {"defaults": {}}})");
  ensure_compaction_defaults();
  EXPECT_EQ(logs_.at(log::Level::Warn).back().message, "ensure_compaction_defaults: 写回 openclaw.json 失败");
  // The failed write must leave the old text whole.
  EXPECT_EQ(read_file(file_), R"({"agents": {"defaults": {}}})");
}

// The legacy clean-up against a fake npm on a temporary PATH; never the real one.
class LegacyCleanup : public ConfigSteps {
 protected:
  void SetUp() override {
    ConfigSteps::SetUp();
    fs::create_directories(bin_);
  }
  // npm root -g prints `root`; npm uninstall records itself and removes the package when asked.
  void fake_npm(const std::string& root, bool uninstall_removes) {
    // The call is logged before anything else. The root text is printed with no newline of its
    // own, so each test decides exactly which white space the step receives.
    write_script(bin_ / "npm", "echo \"npm $*\" >> '" + (dir_ / "npm.log").string() +
                                   "'\n"
                                   "case \"$1\" in\n"
                                   "  root) printf '%s' '" + root + "';;\n"
                                   "  uninstall) " + (uninstall_removes ? "rm -rf '" + (dir_ / "global/openclaw").string() + "'" : "true") +
                                   ";;\n"
                                   "esac");
  }
  std::string npm_calls() { return read_file(dir_ / "npm.log"); }
  fs::path bin_ = dir_ / "bin";
  // Initialised from bin_, so it must stay declared after it. PATH holds nothing but this folder,
  // which keeps a real npm out of reach by name.
  ScopedEnv path_{"PATH", bin_.c_str()};
};

TEST_F(LegacyCleanup, RemovesTheGlobalPackage) {
  // In the second pass npm uninstall leaves the package in place, and the folder must be gone all
  // the same: the step deletes what npm did not. The message is the same in both passes.
  for (bool removes : {true, false}) {
    fs::create_directories(dir_ / "global/openclaw/lib");
    // The blanks and the newline around the root have to be trimmed before openclaw is appended to
    // it.
    fake_npm("  " + (dir_ / "global").string() + "\n", removes);
    // The fake appends to its log, so each pass starts with a fresh one.
    fs::remove(dir_ / "npm.log");
    cleanup_legacy_gateway();
    EXPECT_EQ(npm_calls(), "npm root -g\nnpm uninstall -g openclaw\n");
    EXPECT_FALSE(fs::exists(dir_ / "global/openclaw")) << removes;
    EXPECT_EQ(logs_.messages().back(),
              "cleanup_legacy_gateway: removed npm global openclaw (" + (dir_ / "global/openclaw").string() + ")");
  }
}

TEST_F(LegacyCleanup, NothingToRemove) {
  // Roots that lead to no package: the word "undefined", blanks only, no output at all, and a real
  // folder without openclaw in it. In each case npm is asked for its root and uninstall is not
  // called.
  struct Case {
    std::string root;
  } cases[] = {{"undefined\n"}, {"  \n"}, {""}, {(dir_ / "global").string()}};
  fs::create_directories(dir_ / "global");  // no openclaw inside
  for (const auto& c : cases) {
    fake_npm(c.root, true);
    fs::remove(dir_ / "npm.log");
    cleanup_legacy_gateway();
    EXPECT_EQ(npm_calls(), "npm root -g\n") << c.root;
  }
  EXPECT_TRUE(logs_.messages().empty());
  fs::remove(bin_ / "npm");  // no npm at all
  cleanup_legacy_gateway();
  EXPECT_TRUE(logs_.messages().empty());
}

// No fake npm is written here, so the launcher files go even when npm cannot be found.
TEST_F(LegacyCleanup, RemovesLegacyLauncherFiles) {
  write_file(home_ / "gateway.vbs", "x");
  write_file(home_ / "gateway.cmd", "y");
  cleanup_legacy_gateway();
  EXPECT_FALSE(fs::exists(home_ / "gateway.vbs"));
  EXPECT_FALSE(fs::exists(home_ / "gateway.cmd"));
  EXPECT_EQ(logs_.messages(), (std::vector<std::string>{"cleanup_legacy_gateway: removed " + (home_ / "gateway.vbs").string(),
                                                        "cleanup_legacy_gateway: removed " + (home_ / "gateway.cmd").string()}));
}

namespace {

// Starts `program` (a copy of sleep) and gives its pid; the caller kills it.
pid_t start_sleeper(const fs::path& program) {
  // Sleeps for 30 seconds, far longer than a check needs, so the process is still alive when it is
  // looked at.
  auto child = platform::start_detached({.argv = {program.string(), "30"}});
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
  // Wait until it runs the program (not the forked copy of us).
  for (int i = 0; child && i < 500; ++i) {
    std::error_code ec;
    // The exe link shows which program the process runs right now. If it cannot be read yet,
    // canonical gives an empty path, which does not match, and the loop tries again: up to 500
    // times with 5 ms between, about 2.5 seconds.
    if (fs::canonical("/proc/" + std::to_string(child->pid) + "/exe", ec) == fs::canonical(program)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return child ? child->pid : 0;
}

void copy_sleep(const fs::path& to) {
  fs::create_directories(to.parent_path());
  // It has to be a real copy: the exe link shows the resolved file, so a symbolic link would lead
  // back to the system's own sleep. copy_file throws if the target already exists, so each path
  // can be used once per folder.
  fs::copy_file("/bin/sleep", to);
}

}  // namespace

// A process is the runtime's own if its program and the node program under the runtime folder are
// the same file after links are resolved. A trailing slash on the folder makes no difference, and
// runtime2 does not pass for runtime although its path starts with the same text.
TEST(BundledGatewayCheck, ComparesResolvedPathsNotText) {
  TempDir dir;
  copy_sleep(dir / "runtime/node/bin/node");
  copy_sleep(dir / "runtime2/node/bin/node");  // shares the runtime folder's text as a prefix
  copy_sleep(dir / "elsewhere/node-linux-x64/bin/node");
  fs::create_directories(dir / "linked");
  // Makes linked/node/bin/node lead to the program under elsewhere, so that program belongs to
  // linked and still not to runtime.
  fs::create_directory_symlink(dir / "elsewhere/node-linux-x64", dir / "linked/node");

  struct Case {
    fs::path program;
    fs::path runtime;
    bool own;
  } cases[] = {
      {dir / "runtime/node/bin/node", dir / "runtime", true},
      {dir / "runtime/node/bin/node", dir / "runtime/", true},
      {dir / "runtime2/node/bin/node", dir / "runtime", false},
      {dir / "elsewhere/node-linux-x64/bin/node", dir / "linked", true},   // runtime/node is a link
      {dir / "elsewhere/node-linux-x64/bin/node", dir / "runtime", false},
      {"/bin/sleep", dir / "runtime", false},
  };
  for (const auto& c : cases) {
    const pid_t pid = start_sleeper(c.program);
    EXPECT_EQ(is_bundled_gateway_process(pid, c.runtime), c.own) << c.program << " in " << c.runtime;
    // Done in every pass, as the sleeper would otherwise outlive its check.
    ASSERT_TRUE(platform::kill_process(pid, SIGKILL).has_value());
  }
  // The highest pid number serves as a process that is not there; the answer is then a plain no.
  EXPECT_FALSE(is_bundled_gateway_process(platform::max_pid(), dir / "runtime"));
}

// The option has to stand before the script path: node reads its own options only up to there and
// hands everything after it to the script.
TEST(GatewayCommand, NodeStartsWithoutItsSignalInspector) {
  EXPECT_EQ(gateway_command("/rt/node/bin/node", "/rt/openclaw/openclaw.mjs"),
            (std::vector<std::string>{"/rt/node/bin/node", "--disable-sigusr1", "/rt/openclaw/openclaw.mjs", "gateway",
                                      "run", "--allow-unconfigured"}));
}

TEST(FirstRunGatewaySettings, Table) {
  // The caller passes the token in, so the function's result is predictable and can be compared as
  // a whole.
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string fresh = R"({"gateway": {"auth": {"mode": "token", "token": ")" + token +
                            R"("}, "bind": "loopback", "mode": "local"}})";
  // The auth object decides: if it is missing or empty, this is a first run; if it has a token,
  // even an empty one, or a mode, nothing at all is touched. On a first run auth is filled in,
  // then bind and mode only where they are missing, so "remote" and "lan" stay as they are.
  struct Case {
    std::string in;
    std::string out;  // empty: unchanged
  } cases[] = {
      {R"({})", fresh},
      {R"({"gateway": 3})", fresh},
      {R"({"gateway": {"auth": {}}})", fresh},
      // What the user chose stays; only the missing pieces come in.
      {R"({"gateway": {"mode": "remote", "bind": "lan", "port": 1}})",
       R"({"gateway": {"auth": {"mode": "token", "token": ")" + token + R"("}, "bind": "lan", "mode": "remote", "port": 1}})"},
      {R"({"tools": {"exec": {"mode": "full"}}})",
       R"({"tools": {"exec": {"mode": "full"}}, "gateway": {"auth": {"mode": "token", "token": ")" + token +
           R"("}, "bind": "loopback", "mode": "local"}})"},
      // A home that already says how clients sign in is not a first run.
      {R"({"gateway": {"auth": {"token": "mine"}}})", ""},
      {R"({"gateway": {"auth": {"token": ""}}})", ""},
      {R"({"gateway": {"auth": {"mode": "password", "password": "p"}}})", ""},
      {R"({"gateway": {"auth": {"mode": "none"}}})", ""},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.in);
    EXPECT_EQ(apply_first_run_gateway_settings(doc, token), !c.out.empty()) << c.in;
    EXPECT_EQ(doc, json::parse(c.out.empty() ? c.in : c.out)) << c.in;
  }
}

// The exit code alone does not settle the kind: 78 appears here as Abandoned, InvalidConfig and
// Failed, and the output tells them apart. The message is the last line that is not empty, so for
// the refused bind it is the advice about the variables and not the refusal above it. Exit code 0
// means Handover, and an end by signal 11 without output is Failed with an empty message.
TEST(GatewayStartEnd, ClassifiesTheEndByItsExitAndLastWords) {
  using Kind = GatewayStartEnd::Kind;
  // A log line with colour codes, put ahead of the telling line to show that earlier output does
  // not end up in the message.
  const std::string colour_noise = "\x1b[90m2026-12-16T07:26:38.019+00:00\x1b[39m \x1b[36m[gateway]\x1b[39m loading configuration…\n";
  struct Case {
    platform::ChildExit exit;
    std::string output;
    Kind kind;
    std::string message;
  } cases[] = {
      {{.exit_code = 78},
       colour_noise + "OpenClaw migration inputs changed during startup (config); refusing to report the gateway ready. Restart OpenClaw.\n",
       Kind::Abandoned, "OpenClaw migration inputs changed during startup (config); refusing to report the gateway ready. Restart OpenClaw."},
      {{.exit_code = 1},
       "Error: OpenClaw config identity changed while persisting the refreshed plugin registry; refusing to continue\n",
       Kind::Abandoned, "Error: OpenClaw config identity changed while persisting the refreshed plugin registry; refusing to continue"},
      {{.exit_code = 78},
       "[postinstall] fs-safe native support is unavailable\nOpenClaw config is invalid; run \"openclaw doctor --fix\" before startup.\n\n",
       Kind::InvalidConfig, "OpenClaw config is invalid; run \"openclaw doctor --fix\" before startup."},
      {{.exit_code = 78},
       colour_noise + "2026-12-16T07:25:33.978+00:00 Refusing to bind gateway to auto without auth.\n"
                      "Set OPENCLAW_GATEWAY_TOKEN or OPENCLAW_GATEWAY_PASSWORD.\n",
       Kind::Failed, "Set OPENCLAW_GATEWAY_TOKEN or OPENCLAW_GATEWAY_PASSWORD."},
      {{.exit_code = -1, .term_signal = 11}, "", Kind::Failed, ""},
      {{.exit_code = 0}, colour_noise + "[gateway] restarting\n", Kind::Handover, "[gateway] restarting"},
  };
  for (const auto& c : cases) {
    const auto end = classify_gateway_end(c.exit, c.output);
    EXPECT_EQ(end.kind, c.kind) << c.output;
    EXPECT_EQ(end.message, c.message) << c.output;
  }
}

// For an invalid configuration, the issues text passed as the third argument is preferred, and the
// gateway's own last line is used only when that is empty. Other failures name the exit code, or
// the signal if one ended the process, and leave out the colon when there is no message.
TEST(GatewayStartEnd, FailureTextsNameTheCause) {
  const GatewayStartEnd invalid{GatewayStartEnd::Kind::InvalidConfig, "OpenClaw config is invalid"};
  EXPECT_EQ(gateway_start_failure_text(invalid, {.exit_code = 78}, "channels.wecom: unknown channel id: wecom"),
            "网关配置无效: channels.wecom: unknown channel id: wecom");
  EXPECT_EQ(gateway_start_failure_text(invalid, {.exit_code = 78}, ""), "网关配置无效: OpenClaw config is invalid");
  const GatewayStartEnd failed{GatewayStartEnd::Kind::Failed, "Refusing to bind gateway to auto without auth."};
  EXPECT_EQ(gateway_start_failure_text(failed, {.exit_code = 78}, ""),
            "网关启动失败 (退出码 78): Refusing to bind gateway to auto without auth.");
  EXPECT_EQ(gateway_start_failure_text({GatewayStartEnd::Kind::Failed, ""}, {.exit_code = -1, .term_signal = 9}, ""),
            "网关启动失败 (信号 9)");
}

TEST(GatewayStartEnd, ValidateIssuesBecomeOneLine) {
  const char* answer = R"({
  "ok": false,
  "valid": false,
  "issues": [
    {"path": "channels.wecom", "message": "unknown channel id: wecom"},
    {"path": "", "message": "top-level problem"},
    {"message": 3},
    {"path": "gateway.port", "message": "must be a number"}
  ]
})";
  // The notice in front opens with a square bracket, as a JSON array would, so the reader has to
  // get past it to the object. An issue without a path gives its message alone, one whose message
  // is not text is skipped, and the rest are joined with semicolons.
  EXPECT_EQ(config_issues_text(std::string("[postinstall] notice\n") + answer),
            "channels.wecom: unknown channel id: wecom; top-level problem; gateway.port: must be a number");
  // Valid, unreadable and missing answers all give an empty text, the case in which the failure
  // text falls back to the gateway's own message.
  EXPECT_EQ(config_issues_text(R"({"ok": true, "valid": true})"), "");
  EXPECT_EQ(config_issues_text("not json"), "");
  EXPECT_EQ(config_issues_text(""), "");
}

// The output is read as every outside JSON text is: too deep, or cut by a NUL byte, it is no answer.
TEST(GatewayStartEnd, ValidateOutputIsReadStrictly) {
  // Left without its closing brace, so each check below can add its own ending.
  const std::string issues = R"({"issues": [{"message": "x"}])";
  // Proves that the base text is good, so the empty answers that follow can only come from what
  // was added.
  ASSERT_EQ(config_issues_text(issues + "}"), "x");
  // 600 arrays inside one another are valid JSON, so it is the depth limit that refuses them.
  EXPECT_EQ(config_issues_text(issues + R"(, "deep": )" + std::string(600, '[') + std::string(600, ']') + "}"), "");
  // The explicit length of 3 keeps the NUL byte and the brace after it; without it the string
  // would end at the NUL. A reader that stopped there would see a complete object and answer "x".
  EXPECT_EQ(config_issues_text(issues + std::string("}\0{", 3) + "trailing"), "");
}
