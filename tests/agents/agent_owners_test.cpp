// One chat account's agents are not another's: the record of which account's bot each agent is
// bound to, and the commands that refuse another account.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agents/agent_owners.hpp"
#include "agents/agents.hpp"
#include "gateway/gateway_client.hpp"
#include "shell/app_data.hpp"
#include "shell/settings_store.hpp"
#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::agents;
using namespace pelmar::testing;
namespace fs = std::filesystem;

namespace {

class AgentOwnersTest : public ::testing::Test {
 protected:
  AgentOwnersTest() : home_env_("OPENCLAW_HOME", dir_.path().c_str()) {
    fs::create_directories(dir_ / "user");
    env_ = default_agent_environment();
    env_.cli_timeout = std::chrono::milliseconds(3000);
    env_.http_timeout = std::chrono::milliseconds(500);
    // The gateway's command line lists alice-bot and helper, and deletes what it is asked to.
    write_script(dir_ / "openclaw", "case \"$1 $2\" in\n"
                                    "'agents list') echo '[{\"id\":\"alice-bot\"},{\"id\":\"helper\"},{\"id\":\"openclaw/Third\"}]';;\n"
                                    "'agents delete') echo \"$3\" >> '" + (dir_ / "deleted").string() + "';;\n"
                                    "esac\n");
    env_.find_cli = [this] { return std::optional<fs::path>(dir_ / "openclaw"); };
    client_ = gateway::GatewayClient::create(gateway::GatewayConfig{.url = "ws://127.0.0.1:9", .token = "tok"});
  }

  std::vector<std::string> bound_elsewhere(const std::optional<std::string>& account) {
    auto listed = list_agents(*client_, env_, account);
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    if (!listed) return ids;
    for (const auto& agent : *listed)
      if (agent.value("boundElsewhere", false)) ids.push_back(agent["id"].get<std::string>());
    return ids;
  }
  std::string deleted() const { return fs::exists(dir_ / "deleted") ? read_file(dir_ / "deleted") : ""; }

  TempDir dir_;
  ScopedEnv home_env_;
  ScopedPaths paths_{{.profile = dir_ / "user"}};
  AgentEnvironment env_;
  std::shared_ptr<gateway::GatewayClient> client_;
};

const std::string kElsewhere = "agent alice-bot 已绑定到其他账号的机器人，当前账号不能绑定、重置或删除它";

}  // namespace

TEST_F(AgentOwnersTest, AnotherAccountSeesTheAgentBoundElsewhereAndCannotChangeIt) {
  ASSERT_TRUE(claim_agent("alice-bot", "alice", "100000001"));
  EXPECT_EQ(bound_elsewhere("bob"), std::vector<std::string>{"alice-bot"});
  EXPECT_TRUE(bound_elsewhere("alice").empty());
  EXPECT_TRUE(bound_elsewhere(std::nullopt).empty()) << "without an account nothing is marked";

  // Bob can neither bind, reset nor delete it; the ids may come in any case or with the prefix.
  for (const std::string id : {"alice-bot", "ALICE-bot", "openclaw/alice-bot"}) {
    auto claimed = claim_agent(id, "bob", "200000002");
    ASSERT_FALSE(claimed) << id;
    EXPECT_EQ(claimed.error(), kElsewhere);
  }
  auto reset = clear_agent_sessions(*client_, "alice-bot", env_, "bob");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), kElsewhere) << "refused before the gateway is asked";
  auto removed = delete_openclaw_agent("alice-bot", env_, "bob");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), kElsewhere);
  auto no_account = delete_openclaw_agent("alice-bot", env_);
  ASSERT_FALSE(no_account);
  EXPECT_EQ(deleted(), "");
  auto owners = read_agent_owners();
  ASSERT_TRUE(owners) << owners.error();
  EXPECT_EQ(owners->at("alice-bot").account, "alice");

  // Alice may: her reset goes on to the gateway (not connected here), her delete releases it.
  auto hers = clear_agent_sessions(*client_, "alice-bot", env_, "alice");
  ASSERT_FALSE(hers);
  EXPECT_EQ(hers.error(), "Gateway 未连接，无法重置 agent alice-bot 的会话");
  auto gone = delete_openclaw_agent("alice-bot", env_, "alice");
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(deleted(), "alice-bot\n");
  EXPECT_TRUE(read_agent_owners()->empty());
  EXPECT_TRUE(bound_elsewhere("bob").empty());
  EXPECT_TRUE(claim_agent("alice-bot", "bob", "200000002"));
}

// An agent with no record (never bound, or bound by an older version) is free for any account.
TEST_F(AgentOwnersTest, AnAgentBoundToNobodyStaysFree) {
  EXPECT_FALSE(fs::exists(agent_owners_path()));
  EXPECT_TRUE(bound_elsewhere("bob").empty());
  EXPECT_EQ(clear_agent_sessions(*client_, "helper", env_, "bob").error(), "Gateway 未连接，无法重置 agent helper 的会话");
  ASSERT_TRUE(delete_openclaw_agent("helper", env_, "bob"));
  EXPECT_EQ(deleted(), "helper\n");
  ASSERT_TRUE(claim_agent("helper", "bob", "200000002"));
  // Binding the same agent to another of bob's bots moves the record along.
  ASSERT_TRUE(claim_agent("helper", "bob", "200000003"));
  EXPECT_EQ(read_agent_owners()->at("helper").bot, "200000003");
  EXPECT_FALSE(claim_agent("helper", "", "1")) << "a claim needs an account";
  EXPECT_FALSE(claim_agent("../x", "bob", "1"));
}

// The account's records follow what the chat service says its bots are bound to: a binding of
// an older version is recorded, one whose bot was deleted is released; others' stay.
TEST_F(AgentOwnersTest, SyncFollowsTheServicesBindings) {
  ASSERT_TRUE(claim_agent("helper", "bob", "200000002"));
  ASSERT_TRUE(claim_agent("old-one", "alice", "100000009"));
  auto elsewhere = sync_agent_owners("alice", {{"openclaw/alice-bot", "100000001"}, {"helper", "100000002"}});
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_EQ(*elsewhere, std::vector<std::string>{"helper"});
  auto owners = read_agent_owners();
  ASSERT_TRUE(owners);
  EXPECT_EQ(owners->size(), 2u);
  EXPECT_EQ(owners->at("alice-bot").account, "alice");
  EXPECT_EQ(owners->at("alice-bot").bot, "100000001");
  EXPECT_EQ(owners->at("helper").account, "bob");
  EXPECT_FALSE(owners->contains("old-one")) << "the bot of old-one is no longer bound to it";

  ASSERT_TRUE(sync_agent_owners("alice", {}));
  owners = read_agent_owners();
  EXPECT_EQ(owners->size(), 1u);
  EXPECT_EQ(owners->at("helper").account, "bob");
  EXPECT_FALSE(sync_agent_owners("", {}));
}

TEST_F(AgentOwnersTest, TheRecordIsPrivateWrittenWholeAndReadStrictly) {
  ASSERT_TRUE(claim_agent("Alice-Bot", "alice", "100000001"));
  struct stat st {};
  ASSERT_EQ(::stat(agent_owners_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(app_data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(read_file(agent_owners_path()),
            "{\n  \"agents\": {\n    \"alice-bot\": {\n      \"account\": \"alice\",\n      \"bot\": \"100000001\"\n    }\n  }\n}");
  // Not a settings key: the page's settings commands cannot rewrite it.
  EXPECT_EQ(agent_owners_path().filename(), "agents.owners.json");
  EXPECT_FALSE(is_valid_settings_key("agents.owners"));

  const std::string broken[] = {
      "{\"agents\": {\"alice-bot\": {\"account\": \"bob\", \"account\": \"alice\", \"bot\": \"1\"}}}",
      "{\"agents\": {\"alice-bot\": {\"account\": \"\", \"bot\": \"1\"}}}",
      "{\"agents\": {\"alice-bot\": {\"account\": \"alice\"}}}",
      "{\"agents\": {\"Alice-Bot\": {\"account\": \"alice\", \"bot\": \"1\"}}}",
      "{\"agents\": {\"alice-bot\": {\"account\": \"alice\", \"bot\": \"1\", \"x\": 1}}}",
      "{\"agents\": [], \"more\": 1}",
      "{\"agents\": {}} trailing",
      "\xEF\xBB\xBF{\"agents\": {}}",
      "",
  };
  for (const auto& text : broken) {
    write_file(agent_owners_path(), text);
    auto owners = read_agent_owners();
    ASSERT_FALSE(owners) << text;
    EXPECT_TRUE(owners.error().starts_with("无法读取本机 agent 归属记录")) << owners.error();
    // Nothing that changes an agent goes on, for any account, and nothing rewrites the file.
    EXPECT_FALSE(claim_agent("helper", "alice", "1")) << text;
    EXPECT_FALSE(delete_openclaw_agent("helper", env_, "alice")) << text;
    EXPECT_FALSE(clear_agent_sessions(*client_, "helper", env_, "alice").error().starts_with("Gateway")) << text;
    EXPECT_FALSE(sync_agent_owners("alice", {}));
    EXPECT_EQ(read_file(agent_owners_path()), text);
  }
  EXPECT_EQ(deleted(), "");
}

namespace {

// Every file under the folder with its bytes.
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
  return files;
}

}  // namespace

// However the id is spelled, no command changes alice's agent for bob (or for nobody): an id the
// gateway would read as alice-bot is either refused as not canonical or found in the record.
TEST_F(AgentOwnersTest, EveryCommandThatChangesAnAgentRefusesAnotherAccountsAgentInEverySpelling) {
  ASSERT_TRUE(claim_agent("alice-bot", "alice", "100000001"));
  const auto workspace = agent_workspace("alice-bot");
  write_file(workspace / "IDENTITY.md", "alice's identity");
  write_file(workspace / "SOUL.md", "alice's soul");
  write_file(workspace / "MEMORY.md", "alice's memory");
  write_file(workspace / "skills" / "faq" / "SKILL.md", "alice's skill");
  const auto before = files_under(dir_.path());

  struct Spelling {
    std::string id;
    bool canonical;  // read as alice-bot as it is; otherwise refused as no agent id
  };
  const Spelling spellings[] = {
      {"alice-bot", true},         {"Alice-Bot", true},          {"ALICE-BOT", true},
      {" alice-bot\t", true},      {"alice-bot\u3000", true},    {"alice-bot!", false},
      {"Alice-Bot?", false},       {"alice-bot\u3002", false},   {"alice-bot-", true},
      {"-alice-bot", false},       {"alice bot", false},         {"openclaw/alice-bot", false},
      {"openclaw-alice-bot", true}, {"alice-bot/../x", false},
  };
  using Command = std::function<Status(const std::string& id, const std::string& account)>;
  const auto status = [](const auto& result) -> Status {
    if (result) return {};
    return fail(result.error());
  };
  const std::pair<std::string, Command> commands[] = {
      {"delete", [&](auto& id, auto& account) { return status(delete_openclaw_agent(id, env_, account)); }},
      {"clear sessions",
       [&](auto& id, auto& account) { return status(clear_agent_sessions(*client_, id, env_, account)); }},
      {"bind", [&](auto& id, auto& account) { return claim_agent(id, account, "200000002"); }},
      {"write identity",
       [&](auto& id, auto& account) {
         return status(write_openclaw_agent_file(*client_, id, "identity", "bob", env_, account));
       }},
      {"write soul",
       [&](auto& id, auto& account) {
         return status(write_openclaw_agent_file(*client_, id, "soul", "bob", env_, account));
       }},
      {"write memory",
       [&](auto& id, auto& account) {
         return status(write_openclaw_agent_file(*client_, id, "memory", "bob", env_, account));
       }},
      {"write skill",
       [&](auto& id, auto& account) { return status(write_openclaw_agent_skill(id, "faq", "bob", account)); }},
      {"add skill",
       [&](auto& id, auto& account) { return status(write_openclaw_agent_skill(id, "new", "bob", account)); }},
      {"register",
       [&](auto& id, auto& account) {
         return status(register_openclaw_agent(*client_, id, "Bob's", "# bob", env_, account));
       }},
  };
  for (const auto& spelling : spellings) {
    // "alice-bot-" and "openclaw-alice-bot" are agents of their own: free, so only the
    // spellings of alice-bot are expected to be refused as hers.
    const bool hers = spelling.canonical && spelling.id != "alice-bot-" && spelling.id != "openclaw-alice-bot";
    if (spelling.canonical && !hers) continue;
    for (const auto& [name, command] : commands) {
      for (const std::string account : {"bob", ""}) {
        auto result = command(spelling.id, account);
        ASSERT_FALSE(result) << name << " of \"" << spelling.id << "\" for \"" << account << "\"";
        // A claim needs an account first, and reads the service's "openclaw/" prefix.
        if (name == "bind" && (account.empty() || spelling.id.starts_with("openclaw/"))) continue;
        EXPECT_EQ(result.error(), spelling.canonical ? kElsewhere : std::string(kBadIdText))
            << name << " of \"" << spelling.id << "\"";
      }
    }
  }
  EXPECT_EQ(files_under(dir_.path()), before) << "nothing was changed, deleted or recorded";

  // The record reads the same way; alice's own changes go on, to her agent.
  EXPECT_EQ(agent_owner("Alice-Bot")->value().account, "alice");
  EXPECT_FALSE(agent_owner("alice-bot!"));
  EXPECT_FALSE(agent_owner("helper")->has_value());
  ASSERT_TRUE(write_openclaw_agent_file(*client_, " Alice-Bot", "identity", "new identity", env_, "alice"));
  EXPECT_EQ(read_file(workspace / "IDENTITY.md"), "new identity");
  ASSERT_TRUE(write_openclaw_agent_skill("ALICE-BOT", "faq", "new skill", "alice"));
  EXPECT_EQ(read_file(workspace / "skills" / "faq" / "SKILL.md"), "new skill");
  EXPECT_FALSE(write_openclaw_agent_file(*client_, "alice-bot!", "identity", "x", env_, "alice"));
  ASSERT_TRUE(delete_openclaw_agent("Alice-Bot", env_, "alice"));
  EXPECT_EQ(deleted(), "alice-bot\n");
}
