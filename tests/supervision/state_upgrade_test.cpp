/*
 * Checks the upgrade of an OpenClaw home, from its pure steps up to whole runs against a fake node
 * script. Upgrade lays out a temporary home in which the agent registry and the configuration
 * edits are tested directly. UpgradeRun adds the script, which logs its arguments to a calls file
 * and takes the exit code and error text of doctor --fix from files, so a test sets the outcome
 * before it calls run. A run edits the configuration, imports sessions, fixes database schemas and
 * ends with doctor --fix; success there writes the v81_upgrade_done marker, which makes later runs
 * stop at once.
 */
#include "gateway/state_upgrade.hpp"

#include <gtest/gtest.h>

#include "gateway/openclaw_config.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using nlohmann::json;
using namespace pelmar::testing;
namespace fs = std::filesystem;

// Folding drops combining marks and lowercases ASCII letters, without normalising first. So e
// followed by U+0301 becomes a plain e, while the single character É keeps both its accent and its
// case: two spellings that look alike can end up with different ids.
TEST(AgentIdFold, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Agent", "agent"},
      {"agent", "agent"},
      {"e\xCC\x81", "e"},                  // e + U+0301
      {"\xC3\x89", "\xC3\x89"},            // É stays
      {"\xC3\x84\xCE\xA3", "\xC3\x84\xCE\xA3"},  // Ä Σ stay
      {"\xEF\xBC\xA1", "\xEF\xBC\xA1"},    // full-width A stays
      {"A\xE1\xAA\xB0" "B\xE1\xB7\x80" "C\xE2\x83\x90" "D\xEF\xB8\xA0" "E", "abcde"},  // the other four blocks
      {"Sales-01_X", "sales-01_x"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_agent_id(c.in), c.out) << c.in;
  // The literal is split because a hex escape swallows all hex digits that follow; "\x80b" would
  // be read as one escape.
  EXPECT_EQ(strip_combining_marks("a\xCC\x80" "b"), U"ab");
  // The input is code points and the result UTF-8, so U+00C9 comes back as the two bytes C3 89,
  // its case unchanged.
  EXPECT_EQ(lowercase_ascii_chars(U"XyZ\u00C9"), "xyz\xC3\x89");
}

class Upgrade : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_); }
  // With both flags off, the agent has only an empty inner agent folder. The database belongs in
  // that inner folder, while the session list lies in a sessions folder next to it.
  fs::path agent(const std::string& name, bool db = false, bool sessions = false) {
    fs::create_directories(home_ / "agents" / name / "agent");
    if (db) write_file(home_ / "agents" / name / "agent" / "openclaw-agent.sqlite", "db");
    if (sessions) {
      fs::create_directories(home_ / "agents" / name / "sessions");
      write_file(home_ / "agents" / name / "sessions" / "sessions.json", "{}");
    }
    return home_ / "agents" / name;
  }
  // The registry entry expected for a folder of this name. The workspace path is only named;
  // nothing here creates that folder.
  json entry(const std::string& name) {
    return {{"agentDir", (home_ / "agents" / name / "agent").string()},
            {"name", name},
            {"workspace", (home_ / "workspace" / name).string()}};
  }
  // The folder names of <home>/agents in the file system's listing order.
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    // The standard leaves the order of directory_iterator open, and which of two duplicate folders
    // wins can depend on it, so the tests ask for the order at run time instead of assuming one.
    for (const auto& e : fs::directory_iterator(home_ / "agents")) out.push_back(e.path().filename().string());
    return out;
  }
  void put_config(const std::string& text) { write_file(home_ / "openclaw.json", text); }

  // Must stay the first member: the environment, the profile and both paths below are initialised
  // from it.
  TempDir dir_;
  ScopedEnv env_{"OPENCLAW_HOME", dir_.path().c_str()};
  ScopedProfile profile_{dir_ / "profile"};
  fs::path home_ = dir_ / ".openclaw";
  fs::path data_ = dir_ / "profile" / ".pelmar";
  LogCapture logs_;
};

// The main entry exists even without an agents folder and stays an empty object when a main folder
// is there. Main gets a full entry of its own beside it, although its name folds to main.
TEST_F(Upgrade, RegistryFromFolders) {
  EXPECT_EQ(build_agent_registry(home_), json::parse(R"({"main": {}})"));  // no agents folder
  agent("main");
  agent("Main");
  agent("writer");
  write_file(home_ / "agents" / "notes.txt", "a plain file");
  EXPECT_EQ(build_agent_registry(home_), (json{{"main", json::object()}, {"Main", entry("Main")}, {"writer", entry("writer")}}));
}

TEST_F(Upgrade, DuplicateFolderWithoutDatabaseGivesWay) {
  // Both names fold to "sales": the capital is lowered in one and U+0301 is dropped from the
  // other. The one with the database wins in either listing order; only the message differs.
  const std::string a = "Sales", b = "sale\xCC\x81s";
  agent(a);
  agent(b, /*db=*/true);
  const auto registry = build_agent_registry(home_);
  EXPECT_EQ(registry, (json{{"main", json::object()}, {b, entry(b)}}));
  if (listing().front() == a) {
    EXPECT_EQ(logs_.messages(), std::vector<std::string>{"ensure_openclaw_v81_upgrade: 重复目录替换 " + a + " → " + b});
  } else {
    // Met the other way round, the folder with the database is kept and the other skipped.
    EXPECT_EQ(logs_.messages(), std::vector<std::string>{"ensure_openclaw_v81_upgrade: 跳过重复 agent 目录 '" + a +
                                                         "'（与 '" + b + "' 折叠后同 id）"});
  }
}

TEST_F(Upgrade, DuplicateFolderBothWithDatabaseKeepsTheFirst) {
  const std::string a = "Sales", b = "sale\xCC\x81s";
  agent(a, true);
  agent(b, true);
  // With a database on both sides neither folder has the better claim, so the winner is whichever
  // is listed first, and the expected names have to be read from the disk.
  const auto order = listing();
  const auto& first = order[0];
  const auto& second = order[1];
  EXPECT_EQ(build_agent_registry(home_), (json{{"main", json::object()}, {first, entry(first)}}));
  auto warnings = logs_.at(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message,
            "ensure_openclaw_v81_upgrade: 跳过重复 agent 目录 '" + second + "'（与 '" + first + "' 折叠后同 id）");
}

// Without an agents object only meta is cleaned. With one, the old list goes and entries are built
// from the folders on disk, not from that list; ownership and systemAgent are filled in only where
// missing, and systemAgent only if defaults exists. A document that already has its entries is
// left alone, even if it still carries a list.
TEST_F(Upgrade, ConfigEditsTable) {
  agent("writer");
  // Matches the one writer folder made above, so this value and that folder must change together.
  const json reg = {{"main", json::object()}, {"writer", entry("writer")}};
  struct Case {
    const char* name;
    json in;
    json out;  // null: unchanged
  } cases[] = {
      {"empty object", json::object(), nullptr},
      {"not an object", json::array({1}), nullptr},
      {"meta only stamp", json::parse(R"({"meta": {"lastTouchedAt": "x"}})"), json::object()},
      {"meta keeps others", json::parse(R"({"meta": {"lastTouchedAt": "x", "lastTouchedVersion": "1", "a": 1}, "z": 1})"),
       json::parse(R"({"meta": {"a": 1}, "z": 1})")},
      {"empty meta removed", json::parse(R"({"meta": {}, "z": 1})"), json::parse(R"({"z": 1})")},
      {"meta not an object", json::parse(R"({"meta": "m"})"), nullptr},
      {"no agents: only meta and nothing else", json::parse(R"({"tools": {}})"), nullptr},
      {"agents without defaults", json::parse(R"({"agents": {"list": [1]}})"),
       json{{"agents", {{"ownership", "explicit"}, {"entries", reg}}}}},
      {"ownership and systemAgent kept",
       json::parse(R"({"agents": {"ownership": 5, "defaults": {"systemAgent": "x",
                       "compaction": {"reserveTokensFloor": 1, "mode": "m"}}}})"),
       json{{"agents", {{"ownership", 5}, {"defaults", {{"systemAgent", "x"}, {"compaction", {{"mode", "m"}}}}}, {"entries", reg}}}}},
      {"systemAgent added", json::parse(R"({"agents": {"defaults": {}}})"),
       json{{"agents", {{"ownership", "explicit"}, {"defaults", {{"systemAgent", {{"agentId", "main"}}}}}, {"entries", reg}}}}},
      {"already upgraded: list stays",
       json{{"agents", {{"ownership", "explicit"}, {"entries", reg}, {"list", {1, 2}}}}}, nullptr},
  };
  for (const auto& c : cases) {
    // The edits are made in place, so each row works on a copy and an unchanged row can still be
    // compared with its input.
    json doc = c.in;
    const bool changed = apply_legacy_config_edits(doc, home_);
    EXPECT_EQ(changed, !c.out.is_null()) << c.name;
    EXPECT_EQ(doc, c.out.is_null() ? c.in : c.out) << c.name;
  }
}

// A fake node that records its arguments and plays the gateway's sub-commands.
class UpgradeRun : public Upgrade {
 protected:
  void SetUp() override {
    Upgrade::SetUp();
    // The first argument is normally the script path, so "doctor" is the second and the agent's
    // name the sixth. Only for "good" is the session list removed, which is how a finished import
    // looks from outside; for other agents the fake exits with 0 and leaves the list. In the fix
    // branch stdout is sent to stderr before cat's own errors are dropped, so a missing fix-stderr
    // file stays silent while its text, if present, gets through.
    write_script(node_, "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + (dir_ / "calls").string() +
                            "'\necho >> '" + (dir_ / "calls").string() +
                            "'\n"
                            "if [ \"$2 $3 $4\" = 'doctor --session-sqlite import' ] && [ \"$6\" = good ]; then\n"
                            "  rm '" + (home_ / "agents" / "good" / "sessions" / "sessions.json").string() + "'\n"
                            "fi\n"
                            "if [ \"$2 $3\" = 'doctor --fix' ]; then\n"
                            "  cat '" + (dir_ / "fix-stderr").string() + "' >&2 2>/dev/null\n"
                            "  exit $(cat '" + (dir_ / "fix-exit").string() + "')\n"
                            "fi");
    // The repair succeeds unless a test writes another code here.
    write_file(dir_ / "fix-exit", "0");
  }
  std::string calls() { return read_file(dir_ / "calls"); }
  void run() { ensure_openclaw_v81_upgrade(node_, script_); }

  fs::path node_ = dir_ / "node";
  // Never created: the fake node only logs this path.
  fs::path script_ = dir_ / "openclaw.mjs";
};

// Three runs on one home: a failing repair, a good one, and one that finds the marker. Each
// depends on what the run before it left behind, so their order matters.
TEST_F(UpgradeRun, MigratesSessionsFixesSchemaAndWritesTheMarkerAfterRepair) {
  agent("good", false, true);
  // The fake does not take this agent's list away, so its import counts as incomplete. Its
  // database is what brings in the schema fix call.
  const auto stuck = agent("stuck", true, true);
  write_file(stuck / "sessions" / "sessions.json", R"({"agent:stuck:main": {"sessionId": "s1"}})");
  // Occupies the first backup name, so the new copy has to move on to .bak.1.
  write_file(stuck / "sessions" / "sessions.json.bak", "old backup");
  put_config(R"({"meta": {"lastTouchedAt": "x"}, "agents": {}})");
  std::string stderr_text;
  // 500 letters, well over the 200 that the warning keeps, so the cut shows.
  for (int i = 0; i < 500; ++i) stderr_text += static_cast<char>('a' + i % 26);
  write_file(dir_ / "fix-stderr", stderr_text);
  write_file(dir_ / "fix-exit", "1");

  run();
  const auto s = script_.string();
  const auto first = calls();
  EXPECT_NE(first.find("[" + s + "][doctor][--session-sqlite][import][--session-sqlite-agent][good]\n"), std::string::npos);
  EXPECT_NE(first.find("[" + s + "][doctor][--session-sqlite][import][--session-sqlite-agent][stuck]\n"), std::string::npos);
  EXPECT_NE(first.find(std::string("[-e][") + kSchemaFixScript + "][" + (stuck / "agent/openclaw-agent.sqlite").string() +
                       "]\n"),
            std::string::npos);
  // The repair has to be the last call, after each agent's import and schema fix.
  EXPECT_TRUE(first.ends_with("[" + s + "][doctor][--fix]\n")) << first;
  EXPECT_FALSE(fs::exists(home_ / "agents/good/sessions/sessions.json"));
  // The failed import leaves the list where the gateway reads it; its copy takes a new name
  // beside the earlier backup, which stays as it was.
  const std::string stuck_sessions = R"({"agent:stuck:main": {"sessionId": "s1"}})";
  EXPECT_EQ(read_file(stuck / "sessions/sessions.json"), stuck_sessions);
  EXPECT_EQ(read_file(stuck / "sessions/sessions.json.bak"), "old backup");
  EXPECT_EQ(read_file(stuck / "sessions/sessions.json.bak.1"), stuck_sessions);
  auto doc = load_openclaw_config_for_reading();
  ASSERT_TRUE(doc.has_value());
  EXPECT_FALSE(doc->contains("meta"));
  EXPECT_EQ((*doc)["agents"]["entries"],
            (json{{"main", json::object()}, {"good", entry("good")}, {"stuck", entry("stuck")}}));
  auto messages = logs_.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "ensure_openclaw_v81_upgrade: cleaned legacy openclaw.json fields"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "ensure_openclaw_v81_upgrade: migrating sessions for agent good"),
            messages.end());
  auto warnings = logs_.at(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  const auto copy_line = "ensure_openclaw_v81_upgrade: session migration incomplete for stuck, sessions.json kept, copy " +
                         (stuck / "sessions/sessions.json.bak.1").string();
  EXPECT_EQ(warnings[0].message, copy_line);
  EXPECT_EQ(warnings[1].message, "ensure_openclaw_v81_upgrade: doctor --fix exit exit code: 1: " + stderr_text.substr(0, 200));
  // An exit code of 1 leaves no marker, so the next start tries everything again.
  EXPECT_FALSE(fs::exists(data_ / "v81_upgrade_done"));

  // Without the marker everything runs again; an upgraded configuration is not rewritten.
  fs::remove(dir_ / "calls");
  write_file(dir_ / "fix-exit", "0");
  const auto before = read_file(home_ / "openclaw.json");
  run();
  EXPECT_TRUE(calls().ends_with("[" + s + "][doctor][--fix]\n"));
  EXPECT_EQ(read_file(home_ / "openclaw.json"), before);
  EXPECT_EQ(read_file(data_ / "v81_upgrade_done"), "v81");
  // The import failed again on the same list: its copy is already there, no second one is made.
  EXPECT_EQ(read_file(stuck / "sessions/sessions.json"), stuck_sessions);
  EXPECT_FALSE(fs::exists(stuck / "sessions/sessions.json.bak.2"));
  EXPECT_EQ(logs_.at(log::Level::Warn).back().message, copy_line);
  EXPECT_EQ(logs_.messages().back(), "ensure_openclaw_v81_upgrade: doctor --fix completed");

  // With the marker nothing runs.
  fs::remove(dir_ / "calls");
  run();
  // The calls file was removed just before, so its absence proves that node was not started at
  // all.
  EXPECT_FALSE(fs::exists(dir_ / "calls"));
}

// Only the marker's existence counts, not its type or content, so a folder of that name stops the
// run and the sessions stay where they are.
TEST_F(UpgradeRun, MarkerFolderStopsAtOnce) {
  fs::create_directories(data_ / "v81_upgrade_done");
  agent("good", false, true);
  run();
  EXPECT_FALSE(fs::exists(dir_ / "calls"));
  EXPECT_TRUE(fs::exists(home_ / "agents/good/sessions/sessions.json"));
}

TEST_F(UpgradeRun, RepairThatCannotStartLeavesNoMarker) {
  put_config("{\"agents\": {}, ");  // unparsable: left alone
  // The home has no agents, so the repair is the only run that tries to start, and it gives the
  // only warning.
  ensure_openclaw_v81_upgrade(dir_ / "missing-node", script_);
  auto warnings = logs_.at(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  // Finding the text at position 0 makes this a prefix check; what follows is the system's own
  // reason, which can differ.
  EXPECT_EQ(warnings[0].message.rfind("ensure_openclaw_v81_upgrade: doctor --fix failed: ", 0), 0u) << warnings[0].message;
  EXPECT_FALSE(fs::exists(data_ / "v81_upgrade_done"));
  EXPECT_EQ(read_file(home_ / "openclaw.json"), "{\"agents\": {}, ");
}

// A command-line run that hangs is killed at its time limit, so the start goes on; a repair
// that did not finish leaves no marker.
TEST_F(UpgradeRun, HungRunsAreKilledAtTheirTimeLimits) {
  // Both the database and the session list are needed to make all three kinds of run happen.
  agent("slow", true, true);
  // exec puts sleep in the shell's place, so the kill reaches the sleeping process itself instead
  // of leaving a child behind.
  write_script(node_, "exec sleep 30");
  const UpgradeTimeLimits limits{.session_import = std::chrono::milliseconds(200),
                                 .schema_fix = std::chrono::milliseconds(200),
                                 .repair = std::chrono::milliseconds(200)};
  ensure_openclaw_v81_upgrade(node_, script_, limits);
  std::vector<std::string> warnings;
  for (const auto& w : logs_.at(log::Level::Warn)) warnings.push_back(w.message);
  for (const char* line : {"ensure_openclaw_v81_upgrade: session import for slow timed out after 200 ms",
                           "ensure_openclaw_v81_upgrade: schema fix for slow timed out after 200 ms",
                           "ensure_openclaw_v81_upgrade: doctor --fix timed out after 200 ms"})
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), line), warnings.end()) << line;
  EXPECT_FALSE(fs::exists(data_ / "v81_upgrade_done"));
}

TEST_F(UpgradeRun, RepairKilledBySignalIsAFailure) {
  // The shell kills itself, so there is no exit code and the warning names signal 9 instead.
  // Nothing was written to stderr, which is why the message ends right after the colon.
  write_script(node_, "[ \"$2 $3\" = 'doctor --fix' ] && kill -KILL $$; exit 0");
  run();
  auto warnings = logs_.at(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "ensure_openclaw_v81_upgrade: doctor --fix exit signal: 9: ");
  EXPECT_FALSE(fs::exists(data_ / "v81_upgrade_done"));
}
