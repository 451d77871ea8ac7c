/*
 * Covers the restricted guest agent that stands beside each ordinary agent in the configuration.
 * apply_guest_agents edits a document in memory, adding, repairing or removing guest entries, and
 * program_guest_agent decides whether a stranger's turn may go to such an entry. Both are tested
 * with plain JSON values, and the fixture at the end runs the same rules through openclaw.json
 * with ensure_guest_agents. The first rule repairs a changed guest, while the second refuses it
 * for as long as it differs, so an altered entry gets no strangers' turns until a pass has set it
 * back.
 */
#include "gateway/guest_agents.hpp"

#include <gtest/gtest.h>

#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using nlohmann::json;
using pelmar::testing::read_file;
using pelmar::testing::ScopedEnv;
using pelmar::testing::TempDir;
using pelmar::testing::write_file;
namespace fs = std::filesystem;

namespace {

// In the JSON tests this is just a prefix for expected workspace paths, and it must be the same
// home that is passed to the functions under test.
const fs::path kHome = "/home/ann/.openclaw";

// Builds the expected entry with the program's own function, so the tables check which entries
// exist and not their layout. The agent argument is the folder name in lower case: Alice-Bot has
// its guest workspace in guests/alice-bot.
json guest(const std::string& name, const std::string& agent) {
  return guest_agent_entry(name, kHome / "guests" / agent);
}

}  // namespace

TEST(GuestAgents, TheGuestEntryNamesItsToolsAndDeniesCommandsWritesAndTheCatalog) {
  const auto entry = guest("Roadie", "alice");
  EXPECT_EQ(entry["workspace"], "/home/ann/.openclaw/guests/alice");
  // The allow list holds read alone. The tools below are denied by name as well, so both lists
  // have to be kept in step when the policy changes.
  EXPECT_EQ(entry["tools"]["allow"], json({"read"}));
  for (const char* denied : {"exec", "process", "write", "edit", "apply_patch", "tool_search", "tool_describe", "tool_call"})
    EXPECT_NE(std::find(entry["tools"]["deny"].begin(), entry["tools"]["deny"].end(), denied), entry["tools"]["deny"].end())
        << denied;
  EXPECT_EQ(entry["tools"]["fs"]["workspaceOnly"], true);
  EXPECT_EQ(entry["tools"]["codeMode"], false);
}

// Where entries are absent, main is written out together with the ownership and the system agent;
// a default marker on an existing entry makes both unnecessary. A guest entry is recognized by its
// content, not just its key: bob-guest with a guest's content is removed once bob is gone, but
// bob-guest with a workspace of its own is treated as an ordinary agent and receives
// bob-guest-guest.
TEST(GuestAgents, EveryAgentGetsItsGuestAndNothingElseChanges) {
  struct Case {
    const char* what;
    json in;
    // The unchanged cases matter as much as the edits, since a true result leads to a write. The
    // guest of bot7 keeps a different name for that reason.
    json out;  // null: unchanged
  } cases[] = {
      {"no agents: the main agent is named beside its guest, and the roster's owner",
       {{"gateway", {{"port", 1}}}},
       {{"gateway", {{"port", 1}}},
        {"agents",
         {{"ownership", "explicit"},
          {"defaults", {{"systemAgent", {{"agentId", "main"}}}}},
          {"entries", {{"main", json::object()}, {"main-guest", guest("main", "main")}}}}}}},
      {"defaults only",
       {{"agents", {{"defaults", {{"model", "m"}}}}}},
       {{"agents",
         {{"ownership", "explicit"},
          {"defaults", {{"model", "m"}, {"systemAgent", {{"agentId", "main"}}}}},
          {"entries", {{"main", json::object()}, {"main-guest", guest("main", "main")}}}}}}},
      {"a legacy default marker names the owner already",
       {{"agents", {{"entries", {{"main", {{"default", true}}}}}}}},
       {{"agents", {{"entries", {{"main", {{"default", true}}}, {"main-guest", guest("main", "main")}}}}}}},
      {"each agent, in the entry's name; an id in capitals gets a guest in lower case",
       {{"agents", {{"ownership", "explicit"}, {"entries", {{"main", json::object()}, {"Alice-Bot", {{"name", "Roadie"}, {"workspace", "/w/a"}}}}}}}},
       {{"agents",
         {{"ownership", "explicit"},
          {"entries",
           {{"main", json::object()},
            {"main-guest", guest("main", "main")},
            {"Alice-Bot", {{"name", "Roadie"}, {"workspace", "/w/a"}}},
            {"alice-bot-guest", guest("Roadie", "alice-bot")}}}}}}},
      {"a guest entry that was changed is set back",
       {{"agents", {{"ownership", "explicit"}, {"entries", {{"main", json::object()}, {"main-guest", [] { auto g = guest("main", "main"); g["tools"]["allow"] = {"read", "exec"}; return g; }()}}}}}},
       {{"agents", {{"ownership", "explicit"}, {"entries", {{"main", json::object()}, {"main-guest", guest("main", "main")}}}}}}},
      {"a guest named otherwise than its agent is no reason for a write (the gateway reloads every write)",
       {{"agents", {{"ownership", "explicit"}, {"entries", {{"main", json::object()}, {"main-guest", guest("main", "main")}, {"bot7", {{"name", "bot7"}}}, {"bot7-guest", guest("周报助手", "bot7")}}}}}},
       nullptr},
      {"the guest of an agent that is gone goes",
       {{"agents", {{"ownership", "explicit"}, {"entries", {{"main", json::object()}, {"main-guest", guest("main", "main")}, {"bob-guest", guest("bob", "bob")}}}}}},
       {{"agents", {{"ownership", "explicit"}, {"entries", {{"main", json::object()}, {"main-guest", guest("main", "main")}}}}}}},
      {"an agent of the user's that holds the guest's name is left alone, and is an agent with a guest of its own",
       {{"agents", {{"ownership", "explicit"}, {"entries", {{"main", json::object()}, {"main-guest", guest("main", "main")}, {"bob", json::object()}, {"bob-guest", {{"workspace", "/w/bob-guest"}}}}}}}},
       {{"agents",
         {{"ownership", "explicit"},
          {"entries",
           {{"main", json::object()},
            {"main-guest", guest("main", "main")},
            {"bob", json::object()},
            {"bob-guest", {{"workspace", "/w/bob-guest"}}},
            {"bob-guest-guest", guest("bob-guest", "bob-guest")}}}}}}},
      {"an id too long for a guest suffix gets none",
       {{"agents", {{"ownership", "explicit"}, {"entries", {{"main", json::object()}, {"main-guest", guest("main", "main")}, {std::string(60, 'a'), json::object()}}}}}},
       nullptr},
      {"a legacy roster is left to the gateway's upgrade", {{"agents", {{"list", json::array({{{"id", "main"}}})}}}}, nullptr},
      {"agents that is not an object", {{"agents", 3}}, nullptr},
  };
  for (const auto& c : cases) {
    // The rule edits its argument in place, so it works on a copy and the input stays available
    // for the comparison below.
    json doc = c.in;
    const bool changed = apply_guest_agents(doc, kHome);
    EXPECT_EQ(changed, !c.out.is_null()) << c.what;
    // An unchanged case must leave the document equal to its input, not merely return false.
    EXPECT_EQ(doc, c.out.is_null() ? c.in : c.out) << c.what;
    // Once applied, the rule finds nothing more to do.
    EXPECT_FALSE(apply_guest_agents(doc, kHome)) << c.what;
  }
}

TEST(GuestAgents, GuestKeysFitTheGatewaysAgentIds) {
  // The key is the lower-case id plus the suffix.
  EXPECT_EQ(guest_agent_key("Main"), "main-guest");
  // The suffix -guest has 6 characters, so 58 + 6 = 64 is the longest key accepted and 59 + 6 = 65
  // gives none. The empty id gives none either.
  EXPECT_EQ(guest_agent_key(std::string(58, 'a')), std::string(58, 'a') + "-guest");
  EXPECT_EQ(guest_agent_key(std::string(59, 'a')), std::nullopt);
  EXPECT_EQ(guest_agent_key(""), std::nullopt);
}

// Acceptance needs the exact entry the program would write, with the name as the one free part.
// The right key and workspace are not enough: an entry without the tool policy, or with one member
// more, is refused. A second key that differs just in letter case is refused too, because the id
// would then be ambiguous.
TEST(GuestAgents, AStrangersTurnGoesOnlyToTheProgramsOwnGuestEntry) {
  const auto with = [](json entries) { return json{{"agents", {{"entries", std::move(entries)}}}}; };
  // Three copies of a valid entry, each with a single departure, so a refusal can be traced to one
  // cause: a wider allow list, a workspace elsewhere, an additional member.
  auto widened = guest("Roadie", "bob");
  widened["tools"]["allow"] = {"read", "exec"};
  auto moved = guest("Roadie", "bob");
  moved["workspace"] = "/w/bob";
  auto extra = guest("Roadie", "bob");
  extra["subagents"] = {{"allowAgents", {"bob"}}};
  // One character over the limit for an id. The document below does contain an entry under the
  // overlong key, and it still must not be used.
  const std::string long_id(59, 'a');
  struct Case {
    const char* what;
    json document;
    const char* agent;
    std::optional<std::string> guest;
  } cases[] = {
      {"the program's entry, whatever its name", with({{"bob", json::object()}, {"bob-guest", guest("Roadie", "bob")}}), "bob", "bob-guest"},
      {"an id in capitals", with({{"Bob", json::object()}, {"bob-guest", guest("Bob", "bob")}}), "Bob", "bob-guest"},
      {"an agent of the user's own under the guest's id", with({{"bob", json::object()}, {"bob-guest", {{"workspace", "/w/bob-guest"}}}}), "bob", std::nullopt},
      {"the user's own full entry in the guest's workspace", with({{"bob", json::object()}, {"bob-guest", {{"workspace", "/home/ann/.openclaw/guests/bob"}}}}), "bob", std::nullopt},
      {"its tool policy widened", with({{"bob", json::object()}, {"bob-guest", widened}}), "bob", std::nullopt},
      {"another workspace", with({{"bob", json::object()}, {"bob-guest", moved}}), "bob", std::nullopt},
      {"a member the program does not write", with({{"bob", json::object()}, {"bob-guest", extra}}), "bob", std::nullopt},
      {"a second entry of the id in other letter case", with({{"bob", json::object()}, {"bob-guest", guest("Roadie", "bob")}, {"Bob-Guest", {{"workspace", "/w/x"}}}}), "bob", std::nullopt},
      {"no guest entry", with({{"bob", json::object()}}), "bob", std::nullopt},
      {"another agent's guest", with({{"bob", json::object()}, {"bob-guest", guest("Roadie", "bob")}}), "carol", std::nullopt},
      {"an id with no room for the suffix", with({{long_id, json::object()}, {long_id + "-guest", guest("a", long_id)}}), long_id.c_str(), std::nullopt},
      {"entries that are not an object", with("text"), "bob", std::nullopt},
      {"no configuration", json(), "bob", std::nullopt},
  };
  // A document of the wrong shape, or none at all, gives the same empty answer as a missing guest.
  for (const auto& c : cases) EXPECT_EQ(program_guest_agent(c.document, kHome, c.agent), c.guest) << c.what;
}

// The members depend on each other in this order: the folder must exist before OPENCLAW_HOME
// points to it, and the file path is built from home_dir_.
class GuestAgentFiles : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv home_{"OPENCLAW_HOME", dir_.path().c_str()};
  fs::path home_dir_ = dir_ / ".openclaw";
  fs::path file_ = home_dir_ / "openclaw.json";
};

TEST_F(GuestAgentFiles, TheGuestGetsTheBotsIdentityAndSoulNotItsMemoryAndTheFileKeepsItsBytes) {
  // The entry for alice names no workspace, so her files are expected in workspace/alice below the
  // home.
  const auto bot = home_dir_ / "workspace" / "alice";
  fs::create_directories(bot);
  write_file(bot / "IDENTITY.md", "我是 Roadie");
  write_file(bot / "SOUL.md", "亲切");
  write_file(bot / "MEMORY.md", "主人的秘密");
  // The mix of a four-space indent and objects on one line is deliberate. Serializing the whole
  // document again would break up the gateway line, which the search below would notice.
  const std::string before =
      "{\n    \"agents\": {\"entries\": {\"main\": {}, \"alice\": {\"name\": \"Roadie\"}}},\n    \"gateway\": {\"port\": 18789}\n}\n";
  write_file(file_, before);

  ensure_guest_agents();

  const auto doc = json::parse(read_file(file_));
  // Parsing first compares the values, independent of how the new entry was laid out in the text.
  EXPECT_EQ(doc["agents"]["entries"]["alice-guest"], guest_agent_entry("Roadie", home_dir_ / "guests" / "alice"));
  EXPECT_TRUE(doc["agents"]["entries"].contains("main-guest"));
  // The user's own lines are kept as they were.
  EXPECT_NE(read_file(file_).find("\"gateway\": {\"port\": 18789}"), std::string::npos) << read_file(file_);
  const auto guest = home_dir_ / "guests" / "alice";
  EXPECT_EQ(read_file(guest / "IDENTITY.md"), "我是 Roadie");
  EXPECT_EQ(read_file(guest / "SOUL.md"), "亲切");
  // The owner's memory must not reach an agent that answers strangers.
  EXPECT_FALSE(fs::exists(guest / "MEMORY.md"));

  // Strangers' turns to alice may go to that guest, as openclaw.json now holds it.
  EXPECT_EQ(program_guest_agent("alice"), "alice-guest");
  EXPECT_EQ(program_guest_agent("carol"), std::nullopt);

  // A later change of the bot's identity reaches its guest at the next pass.
  write_file(bot / "IDENTITY.md", "我是新的 Roadie");
  // The guest entry is already right by now, so the copying of the identity must not depend on the
  // configuration having changed.
  ensure_guest_agents();
  EXPECT_EQ(read_file(guest / "IDENTITY.md"), "我是新的 Roadie");
}
