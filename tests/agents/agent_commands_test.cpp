/*
 * Tests the agent commands (list, delete, file and skill access, registration, session clearing)
 * on a gateway home inside a temporary folder. A shell script named `openclaw` stands in for the
 * command-line program and records its arguments, and small local servers play the gateway's HTTP
 * side. The gateway client is created but not connected, so the RPC step fails and each test sees
 * what the commands do without it. Many tests compare the home's files before and after a command,
 * or the recorded arguments, to show that a refusal touched nothing.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <map>

#include "agents/agents.hpp"
#include "agents/command_support.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/guest_agents.hpp"
#include "platform/paths.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::agents;
using nlohmann::json;
using namespace pelmar::testing;
namespace fs = std::filesystem;

namespace {

// The whole message must match, including a trailing newline that came from the program's output.
bool logged(const LogCapture& logs, log::Level level, const std::string& text) {
  for (const auto& r : logs.at(level))
    if (r.message == text) return true;
  return false;
}

// The shared setup. Environment variables, paths and timeouts are set before each test body runs,
// and each test gets a folder of its own.
class AgentCommandsTest : public ::testing::Test {
 protected:
  AgentCommandsTest()
      : home_env_("OPENCLAW_HOME", dir_.path().c_str()),
        path_env_("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str()),
        user_home_env_("HOME", (dir_ / "user").c_str()) {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "user");
    fs::create_directories(dir_ / "exe");
    // Runs in the constructor body, after the member initialisers have set the variables, so the
    // defaults are taken with the temporary folders in place.
    env_ = default_agent_environment();
    // Short limits keep the tests quick in which the program hangs or the gateway does not answer;
    // a script has to sleep longer than 1.5 seconds to count as hanging.
    env_.cli_timeout = std::chrono::milliseconds(1500);
    env_.rpc_wait_secs = 2;
    env_.http_timeout = std::chrono::milliseconds(2000);
    // The fixture starts no server at this address. Tests that need an HTTP answer write a local
    // server's port into the config; the others go on to the program.
    client_ = gateway::GatewayClient::create(gateway::GatewayConfig{.url = "ws://127.0.0.1:9", .token = "tok"});
  }

  fs::path home() const { return dir_ / ".openclaw"; }
  fs::path workspace(const std::string& id) const { return home() / "workspace" / id; }
  // A fake command-line program: records its arguments one a line, then runs `body`.
  void fake_cli(const std::string& body) {
    // printf repeats its format for each argument, so `agents list --json` adds three lines. The
    // record is appended to, so it covers all runs of a test, and a later fake_cli call replaces
    // the script but keeps the record.
    write_script(dir_ / "bin" / "openclaw",
                 "printf '%s\\n' \"$@\" >> '" + (dir_ / "cli-args").string() + "'\n" + body);
  }
  std::string cli_args() const {
    std::error_code ec;
    // A missing record reads as empty, which is how the tests show that the program did not run.
    return fs::exists(dir_ / "cli-args", ec) ? read_file(dir_ / "cli-args") : std::string();
  }
  // Every file below the gateway home, path and bytes.
  std::map<std::string, std::string> home_files() const {
    // Two equal maps mean the same files with the same bytes. Empty folders do not appear here, so
    // tests that care about them check them separately. A home that does not exist gives an empty
    // map.
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home(), ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) files[fs::relative(it->path(), home()).string()] = read_file(it->path());
    return files;
  }

  // Declared first because the members below are built from its path; being destroyed last, the
  // folder also outlives the overrides that point into it.
  TempDir dir_;
  ScopedEnv home_env_, path_env_, user_home_env_;
  ScopedPaths paths_{{.profile = dir_ / "user", .executable_dir = dir_ / "exe"}};
  AgentEnvironment env_;
  std::shared_ptr<gateway::GatewayClient> client_;
};

// ---------------------------------------------------------------- list_agents

TEST_F(AgentCommandsTest, ListTakesTheHttpModelList) {
  HttpTestServer server([](const RecordedRequest&) {
    return CannedResponse{.body = R"({"data": [{"id": "openclaw/main", "name": "Main"}, {"id": "gpt-4"}]})"};
  });
  // The HTTP address comes from the websocket one: the same host and port, asked over http for
  // /v1/models.
  client_->config.write([&](auto& c) { c.url = "ws://127.0.0.1:" + std::to_string(server.port()); c.token = ""; });
  fake_cli("echo '[]'");
  auto result = list_agents(*client_, env_);
  ASSERT_TRUE(result) << result.error();
  // The "openclaw/" prefix is taken off the id, and "gpt-4", which lacks it, is left out.
  EXPECT_EQ(result->dump(), R"([{"id":"main","name":"Main"}])");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v1/models");
  // An empty token still sends the header, with nothing after "Bearer ".
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer ");
  // A usable HTTP answer ends the search, so the program is not started although it is there.
  EXPECT_EQ(cli_args(), "");
}

// The bots' guest agents are listed by the gateway like any other, but are no agents to bind.
TEST_F(AgentCommandsTest, ListLeavesOutTheGuestAgents) {
  // No HTTP source answers here, so the list comes from the program, which names all three agents.
  // The config then decides which to drop: "main-guest" goes because its entry was made by
  // guest_agent_entry.
  fs::create_directories(home());
  write_file(home() / "openclaw.json",
             json{{"agents",
                   {{"entries",
                     {{"main", json::object()},
                      {"main-guest", gateway::guest_agent_entry("main", home() / "guests" / "main")},
                      {"shop-guest", {{"workspace", "/w/shop-guest"}}}}}}}}
                 .dump());
  fake_cli(R"(echo '[{"id": "main"}, {"id": "main-guest"}, {"id": "shop-guest"}]')");
  auto result = list_agents(*client_, env_);
  ASSERT_TRUE(result) << result.error();
  // "shop-guest" is an agent of the user's that only has the name.
  EXPECT_EQ(result->dump(), R"([{"id":"main"},{"id":"shop-guest"}])");
}

// The gateway's token goes to the gateway, never to a proxy the environment names.
TEST_F(AgentCommandsTest, ListAsksTheGatewayDirectlyWhateverProxyIsSet) {
  HttpTestServer proxy([](const RecordedRequest&) { return CannedResponse{.body = R"({"data": [{"id": "openclaw/proxied"}]})"}; });
  HttpTestServer server([](const RecordedRequest&) { return CannedResponse{.body = R"({"data": [{"id": "openclaw/main"}]})"}; });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv http_proxy("http_proxy", proxy_url.c_str()), all_proxy("ALL_PROXY", proxy_url.c_str());
  ScopedEnv no_proxy("no_proxy", nullptr), no_proxy_upper("NO_PROXY", nullptr);
  client_->config.write([&](auto& c) { c.url = "ws://127.0.0.1:" + std::to_string(server.port()); });
  auto result = list_agents(*client_, env_);
  ASSERT_TRUE(result) << result.error();
  // This model has no name of its own, so its full id, prefix included, serves as the name.
  EXPECT_EQ(result->dump(), R"([{"id":"main","name":"openclaw/main"}])");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(AgentCommandsTest, ListEndsOnAnEmptyModelList) {
  // An empty "data" and a missing one both count as a valid answer of no agents.
  for (const char* body : {R"({"data": []})", R"({"object": "list"})"}) {
    HttpTestServer server([&](const RecordedRequest&) { return CannedResponse{.body = body}; });
    client_->config.write([&](auto& c) { c.url = "ws://127.0.0.1:" + std::to_string(server.port()); });
    // The program would name an agent "cli", so the "[]" below shows that an empty HTTP list is
    // final and does not fall through.
    fake_cli("echo '[{\"id\":\"cli\"}]'");
    LogCapture logs;
    auto result = list_agents(*client_, env_);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dump(), "[]");
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok");
    EXPECT_TRUE(logged(logs, log::Level::Info, "list_agents: HTTP API returned 0 agents"));
    for (const auto& m : logs.messages()) EXPECT_EQ(m.find("RPC"), std::string::npos) << m;
    EXPECT_EQ(cli_args(), "");
  }
}

TEST_F(AgentCommandsTest, ListFallsThroughHttpAndRpcToTheProgram) {
  HttpTestServer server([](const RecordedRequest&) { return CannedResponse{.status = 401, .reason = "Unauthorized"}; });
  client_->config.write([&](auto& c) { c.url = "ws://127.0.0.1:" + std::to_string(server.port()); });
  // The plain line before the array makes the output as a whole invalid JSON, so the list has to
  // be cut out of it.
  fake_cli("echo 'plugins ready'\necho '[{\"id\":\"main\",\"identityName\":\"M\"}]'");
  LogCapture logs;
  auto result = list_agents(*client_, env_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(), R"([{"id":"main","identityName":"M"}])");
  // The three sources are tried in turn: HTTP answers 401, the RPC has no connection, and the
  // program is asked last.
  EXPECT_EQ(cli_args(), "agents\nlist\n--json\n");
  EXPECT_TRUE(logged(logs, log::Level::Warn, "list_agents: HTTP API returned status 401 Unauthorized"));
  EXPECT_TRUE(logged(logs, log::Level::Warn, "list_agents: RPC failed: Gateway not connected"));
  EXPECT_TRUE(logged(logs, log::Level::Info, "list_agents: extracted JSON from mixed output, 1 agents"));
}

// Each row reaches the program, as neither HTTP nor RPC answers. Valid JSON is passed on as it
// stands: an object counts as 0 agents in the log but is still the answer, with its keys in their
// own order.
TEST_F(AgentCommandsTest, ListProgramOutcomes) {
  struct Case {
    std::string script;
    std::optional<std::string> answer;  // nullopt: the final error
    std::string log_line;
    log::Level level;
  } cases[] = {
      {"echo '{\"b\":1,\"a\":2}'", R"({"b":1,"a":2})", "list_agents: CLI returned 0 agents", log::Level::Info},
      {"echo '[1,2]'", "[1,2]", "list_agents: CLI returned 2 agents", log::Level::Info},
      {"echo 'boom' >&2\nexit 1", std::nullopt, "openclaw agents list failed: boom\n", log::Level::Warn},
      {"echo '] then ['", std::nullopt, "list_agents: CLI stdout not valid JSON: ] then [\n", log::Level::Warn},
      {"printf '%0199d\\344\\270\\255tail' 0", std::nullopt,
       "list_agents: CLI stdout not valid JSON: " + std::string(199, '0'), log::Level::Warn},
      {"exec sleep 30", std::nullopt, "openclaw agents list failed: timed out", log::Level::Warn},
  };
  // The printf row prints 199 zeros, a three-byte character and "tail"; the log line ends after
  // the zeros, so the shortened text does not split the character. The sleep row uses exec so that
  // the sleeping process is the started one, with no shell around it.
  for (const auto& c : cases) {
    fake_cli(c.script);
    LogCapture logs;
    auto result = list_agents(*client_, env_);
    if (c.answer) {
      ASSERT_TRUE(result) << c.script;
      EXPECT_EQ(result->dump(), *c.answer);
    } else {
      ASSERT_FALSE(result) << c.script;
      EXPECT_EQ(result.error(), kListFailedText);
    }
    EXPECT_TRUE(logged(logs, c.level, c.log_line)) << c.script;
    EXPECT_TRUE(logs.messages()[0].starts_with("list_agents: trying HTTP API http://127.0.0.1:9/v1/models"));
  }
}

TEST_F(AgentCommandsTest, ListWithoutAnySourceFails) {
  // The server answers 200 with a body that is not JSON, and no fake program is written, so all
  // three sources fail.
  HttpTestServer server([](const RecordedRequest&) { return CannedResponse{.body = "not json"}; });
  client_->config.write([&](auto& c) { c.url = "ws://127.0.0.1:" + std::to_string(server.port()); });
  LogCapture logs;
  auto result = list_agents(*client_, env_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kListFailedText);
  // An unreadable body is not worth a warning about HTTP, unlike an error status such as the 401
  // above.
  for (const auto& r : logs.at(log::Level::Warn)) EXPECT_EQ(r.message.find("HTTP"), std::string::npos) << r.message;
}

// ---------------------------------------------------------------- delete

TEST_F(AgentCommandsTest, DeleteThroughTheProgramLeavesTheFolder) {
  // The program reports success, so the command takes the deletion as done and does not touch the
  // workspace itself.
  fake_cli("exit 0");
  write_file(workspace("bot7") / "IDENTITY.md", "x");
  auto result = delete_openclaw_agent("bot7", env_);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "deleted");
  EXPECT_EQ(cli_args(), "agents\ndelete\nbot7\n--force\n");
  EXPECT_TRUE(fs::exists(workspace("bot7") / "IDENTITY.md"));
}

TEST_F(AgentCommandsTest, DeleteTakesTheAgentsGuestAgentAway) {
  const auto guest = gateway::guest_agent_entry("bot7", home() / "guests" / "bot7");
  write_file(home() / "openclaw.json",
             json{{"agents", {{"entries", {{"main", json::object()}, {"bot7", json::object()}, {"bot7-guest", guest}}}}}}.dump());
  // The gateway's program takes the agent's own entry out.
  fake_cli("printf '%s' '" + json{{"agents", {{"entries", {{"main", json::object()}, {"bot7-guest", guest}}}}}}.dump() + "' > '" +
           (home() / "openclaw.json").string() + "'");
  ASSERT_TRUE(delete_openclaw_agent("bot7", env_));
  // "main-guest" stood neither in the first file nor in the one the program wrote. Finding it here
  // shows that the command also gives the remaining agent its guest while it removes the deleted
  // agent's.
  const auto entries = json::parse(read_file(home() / "openclaw.json"))["agents"]["entries"];
  EXPECT_FALSE(entries.contains("bot7-guest")) << entries;
  EXPECT_TRUE(entries.contains("main-guest")) << entries;
}

TEST_F(AgentCommandsTest, DeleteFallsBackToRemovingTheWorkspace) {
  // A failing program is not the end: its stderr is logged as a warning and the workspace folder
  // is removed directly.
  fake_cli("echo 'no such agent' >&2\nexit 1");
  write_file(workspace("bot7") / "skills" / "s" / "SKILL.md", "x");
  LogCapture logs;
  auto result = delete_openclaw_agent("bot7", env_);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "deleted");
  EXPECT_FALSE(fs::exists(workspace("bot7")));
  EXPECT_TRUE(logged(logs, log::Level::Warn, "openclaw agents delete stderr: no such agent\n"));
  EXPECT_TRUE(logged(logs, log::Level::Info, "delete_openclaw_agent: manual workspace deleted for bot7"));

  // Now neither way can work: the program is gone and the first call already removed the folder,
  // so the agent counts as missing.
  fs::remove(dir_ / "bin" / "openclaw");
  auto missing = delete_openclaw_agent("bot7", env_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "agent bot7 不存在");
}

TEST_F(AgentCommandsTest, DeleteRefusesIdsThatAreNotAgentIds) {
  // The program would fail, so an id that got past the check would go on to the folder removal.
  // There an empty id would mean the whole workspace folder, and ".." the gateway home.
  fake_cli("exit 1");
  write_file(home() / "workspace" / "keep", "x");
  // An id that reads like an option, too, is no agent id: it never reaches the program.
  write_file(workspace("-rf") / "x", "x");
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "C:\\x", "../workspace", "-rf"}) {
    auto result = delete_openclaw_agent(id, env_);
    ASSERT_FALSE(result) << id;
    // The first character of an empty C string is the terminating zero, so only "" expects the
    // text for an empty id.
    EXPECT_EQ(result.error(), *id ? kBadIdText : kEmptyIdText) << id;
  }
  EXPECT_EQ(cli_args(), "");  // never on the command line
  EXPECT_TRUE(fs::exists(home() / "workspace" / "keep"));
  EXPECT_TRUE(fs::exists(workspace("-rf") / "x"));

  // The program is given the id as the gateway knows it.
  write_file(workspace("bot7") / "x", "x");
  ASSERT_TRUE(delete_openclaw_agent(" Bot7 ", env_));
  // The script still exits 1, so it is the fallback that finds "bot7" from " Bot7 ", trimmed and
  // in lower case.
  EXPECT_FALSE(fs::exists(workspace("bot7")));
}

// ---------------------------------------------------------------- agent files

TEST_F(AgentCommandsTest, ReadsAndWritesLocalFiles) {
  write_file(workspace("a1") / "MEMORY.md", "remember");
  auto memory = read_openclaw_agent_file(*client_, "a1", "memory", env_);
  ASSERT_TRUE(memory);
  EXPECT_EQ(*memory, "remember");

  // The agent has no folder yet; writing its first file creates it.
  auto written = write_openclaw_agent_file(*client_, "fresh", "identity", "我是谁", env_);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, "ok");
  EXPECT_EQ(read_file(workspace("fresh") / "IDENTITY.md"), "我是谁");
  // Empty text is content like any other: the file is made with 0 bytes, and reading it gives an
  // empty string, not an error.
  ASSERT_TRUE(write_openclaw_agent_file(*client_, "fresh", "soul", "", env_));
  EXPECT_EQ(fs::file_size(workspace("fresh") / "SOUL.md"), 0u);
  auto soul = read_openclaw_agent_file(*client_, "fresh", "soul", env_);
  ASSERT_TRUE(soul);
  EXPECT_EQ(*soul, "");
}

TEST_F(AgentCommandsTest, FileCommandErrors) {
  // The type names are matched exactly. "agents" is none of them, although registration writes an
  // AGENTS.md.
  for (const char* type : {"agents", "Identity", ""}) {
    auto read = read_openclaw_agent_file(*client_, "a1", type, env_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), fmt::format("Unknown file type: {}", type));
    auto write = write_openclaw_agent_file(*client_, "a1", type, "x", env_);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), fmt::format("Unknown file type: {}", type));
  }
  // The type is checked before any folder is made, so even the refused writes leave no home
  // behind.
  EXPECT_FALSE(fs::exists(home()));

  auto missing = read_openclaw_agent_file(*client_, "a1", "memory", env_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "无法读取 agent 文件 MEMORY.md：本地文件不存在且 Gateway 未连接");

  // These bytes are not valid UTF-8. The file exists but cannot be given out as text, so the
  // command warns once and then answers as if it were missing.
  write_file(workspace("bad") / "IDENTITY.md", "\xFF\xFE");
  LogCapture logs;
  auto invalid = read_openclaw_agent_file(*client_, "bad", "identity", env_);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "无法读取 agent 文件 IDENTITY.md：本地文件不存在且 Gateway 未连接");
  EXPECT_EQ(logs.at(log::Level::Warn).size(), 1u);

  // The workspace path is taken by a plain file: both warnings, then the gateway step.
  write_file(workspace("taken"), "file");
  LogCapture write_logs;
  auto blocked = write_openclaw_agent_file(*client_, "taken", "identity", "x", env_);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "无法写入 agent 文件 IDENTITY.md：本地写入失败且 Gateway 未连接");
  ASSERT_EQ(write_logs.at(log::Level::Warn).size(), 2u);
  EXPECT_TRUE(write_logs.at(log::Level::Warn)[0].message.starts_with("Failed to create agent dir "));
  EXPECT_TRUE(write_logs.at(log::Level::Warn)[1].message.starts_with("Failed to write local agent file: "));

  // An id that would lead out of the workspace gets the same text as a missing file.
  for (const char* id : {"..", "a\\b", "x/../../y"}) {
    auto read = read_openclaw_agent_file(*client_, id, "identity", env_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "无法读取 agent 文件 IDENTITY.md：本地文件不存在且 Gateway 未连接");
    ASSERT_FALSE(write_openclaw_agent_file(*client_, id, "identity", "x", env_));
  }
  EXPECT_FALSE(fs::exists(dir_ / "y"));
}

// ---------------------------------------------------------------- skills

TEST_F(AgentCommandsTest, WritesSkills) {
  auto first = write_openclaw_agent_skill("newbot", "faq-1", "# FAQ");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "ok");
  const auto file = workspace("newbot") / "skills" / "faq-1" / "SKILL.md";
  EXPECT_EQ(read_file(file), "# FAQ");
  // A second write under the same name replaces the text; it is neither refused nor appended.
  ASSERT_TRUE(write_openclaw_agent_skill("newbot", "faq-1", "v2"));
  EXPECT_EQ(read_file(file), "v2");
  // Skill names may hold characters outside ASCII, and an empty skill is still written.
  ASSERT_TRUE(write_openclaw_agent_skill("newbot", "知识", ""));
  EXPECT_EQ(fs::file_size(workspace("newbot") / "skills" / "知识" / "SKILL.md"), 0u);
  // The skill goes to the agent the gateway reads the id as.
  ASSERT_TRUE(write_openclaw_agent_skill(" NewBot", "x", "y"));
  EXPECT_EQ(read_file(workspace("newbot") / "skills" / "x" / "SKILL.md"), "y");
  EXPECT_FALSE(fs::exists(workspace(" NewBot")));

  // Each text is tried as the skill name and then as the agent id, so both arguments are held to
  // the same rules.
  for (const char* name : {"../evil", "a/b", "a\\b", "C:x", ".", "", ".."}) {
    EXPECT_FALSE(write_openclaw_agent_skill("other", name, "x")) << name;
    EXPECT_FALSE(write_openclaw_agent_skill(name, "s", "x")) << name;
  }
  // A bad skill name is refused before the agent's folder is made.
  EXPECT_FALSE(fs::exists(workspace("other")));
  EXPECT_FALSE(fs::exists(home() / "workspace" / "evil"));

  // With a plain file in the workspace's place the skill folder cannot be created, which has an
  // error text of its own.
  write_file(workspace("blocked"), "file");
  auto blocked = write_openclaw_agent_skill("blocked", "s", "x");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建 skill 目录失败: ")) << blocked.error();
}

// ---------------------------------------------------------------- registration

TEST_F(AgentCommandsTest, RegistersThroughTheProgram) {
  fake_cli("echo '{\"ok\":true}'");
  // The main agent's folder is the template: it holds auth-profiles.json and models.json but no
  // auth-state.json. The new agent already has its own models.json, so one run shows a copied, a
  // kept and an absent file.
  write_file(home() / "openclaw.json", R"({"agents": {"entries": {"main": {"name": "Main"}}}, "gateway": {"port": 18789}})");
  write_file(home() / "agents" / "main" / "agent" / "auth-profiles.json", "{\"p\":1}");
  write_file(home() / "agents" / "main" / "agent" / "models.json", "{\"m\":1}");
  write_file(home() / "agents" / "SalesBot" / "agent" / "models.json", "mine");

  LogCapture logs;
  auto result = register_openclaw_agent(*client_, "  SalesBot  ", "销售员", "I sell.", env_);
  ASSERT_TRUE(result) << result.error();
  // The spaces around the id are dropped but its letter case stays, in the answer and in the
  // folder names. Only the key in openclaw.json is in lower case.
  EXPECT_EQ(*result, "SalesBot");

  const auto ws = workspace("SalesBot");
  const auto agent_dir = home() / "agents" / "SalesBot" / "agent";
  EXPECT_EQ(read_file(ws / "IDENTITY.md"), "I sell.");
  EXPECT_EQ(read_file(ws / "SOUL.md"), soul_text("销售员"));
  EXPECT_EQ(read_file(ws / "AGENTS.md"), agents_text("销售员"));
  EXPECT_TRUE(fs::is_directory(ws / "sessions"));
  EXPECT_TRUE(fs::is_directory(home() / "agents" / "SalesBot" / "sessions"));
  EXPECT_EQ(read_file(agent_dir / "auth-profiles.json"), "{\"p\":1}");
  // A file the agent already had is not overwritten by the template's.
  EXPECT_EQ(read_file(agent_dir / "models.json"), "mine");
  EXPECT_FALSE(fs::exists(agent_dir / "auth-state.json"));
  EXPECT_EQ(cli_args(), "agents\nadd\nSalesBot\n--workspace\n" + ws.string() + "\n--agent-dir\n" + agent_dir.string() +
                            "\n--non-interactive\n--json\n");

  auto config = json::parse(read_file(home() / "openclaw.json"));
  EXPECT_EQ(config["agents"]["entries"]["salesbot"],
            (json{{"agentDir", agent_dir.string()}, {"name", "销售员"}, {"workspace", ws.string()}}));
  // Settings outside the agents section survive the rewrite of the file.
  EXPECT_EQ(config["gateway"]["port"], 18789);
  EXPECT_TRUE(logged(logs, log::Level::Info, "copied auth-profiles.json to SalesBot/agent/"));
  EXPECT_TRUE(logged(logs, log::Level::Info, "openclaw.json updated with agent SalesBot (key=salesbot)"));
  EXPECT_TRUE(logged(logs, log::Level::Info, "register_openclaw_agent: SalesBot done"));
  // The gateway's file watcher takes the change: no signal, no reload request.
  for (const auto& m : logs.messages()) {
    EXPECT_EQ(m.find("SIGUSR1"), std::string::npos) << m;
    EXPECT_EQ(m.find("config.apply"), std::string::npos) << m;
  }
}

TEST_F(AgentCommandsTest, TheProgramsIdentityLinesGiveWayToTheBotsText) {
  // `agents add` merges its own lines into IDENTITY.md; the bot's text is what stays.
  fake_cli("printf '\n- **Name:** x\n' >> \"$5/IDENTITY.md\"");
  // In `agents add merged --workspace <path>` the path is the fifth argument, the $5 of the
  // script. The program appends after the first write, so the text must be written again after it
  // has run.
  ASSERT_TRUE(register_openclaw_agent(*client_, "merged", "n", "# Me\n", env_));
  EXPECT_EQ(read_file(workspace("merged") / "IDENTITY.md"), "# Me\n");
}

TEST_F(AgentCommandsTest, AnExistingAgentIsNeverTakenOver) {
  fake_cli("exit 0");
  write_file(home() / "openclaw.json", R"({"agents": {"entries": {}}})");
  ASSERT_TRUE(register_openclaw_agent(*client_, "xiaozhushou", "小助手", "first", env_));
  // The agent's own later work, which a second registration under the same id must not disturb.
  write_file(workspace("xiaozhushou") / "MEMORY.md", "remembered");
  const auto before = home_files();
  const auto runs = cli_args();

  // The same id, the same id in other letter case (one config key), and a workspace that holds
  // an identity file without any entry: refused, nothing written, the program not run.
  write_file(workspace("orphan") / "IDENTITY.md", "hand made");
  // Taken after the orphan's file is added, so the comparison in the loop covers it as well.
  const auto with_orphan = home_files();
  for (const char* id : {"xiaozhushou", "XiaoZhuShou", "orphan"}) {
    auto again = register_openclaw_agent(*client_, id, "小助手", "second", env_);
    ASSERT_FALSE(again) << id;
    EXPECT_EQ(again.error(), agent_exists_text(id));
    EXPECT_EQ(home_files(), with_orphan) << id;
  }
  EXPECT_EQ(cli_args(), runs);
  // With the orphan gone, the home must match the snapshot from before any refusal.
  fs::remove_all(workspace("orphan"));
  EXPECT_EQ(home_files(), before);
}

TEST_F(AgentCommandsTest, RegistrationFailuresLeaveNoHalfMadeAgent) {
  write_file(home() / "openclaw.json", R"({"agents": {"entries": {}}})");
  write_file(home() / "agents" / "main" / "agent" / "models.json", "{}");
  struct Case {
    const char* name;
    std::string cli;  // empty: no program
    std::string error_part;
  } cases[] = {
      {"no program", "", "未找到 openclaw 命令行工具"},
      {"program fails", "echo 'Agent \"b2\" already exists.' >&2\nexit 3", "Agent \"b2\" already exists."},
      {"program hangs", "sleep 5", "秒内没有完成"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Each case starts without a program, so the first row, whose script is empty, finds none on
    // the PATH.
    fs::remove(dir_ / "bin" / "openclaw", ec);
    if (!c.cli.empty()) fake_cli(c.cli);
    const auto before = home_files();
    LogCapture logs;
    auto result = register_openclaw_agent(*client_, "b2", "n", "i", env_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
    EXPECT_TRUE(result.error().starts_with("注册 agent b2 失败：")) << result.error();
    // home_files does not show empty folders, so a leftover one has to be looked for by name.
    EXPECT_FALSE(fs::exists(workspace("b2"))) << c.name;
    EXPECT_FALSE(fs::exists(home() / "agents" / "b2")) << c.name;
    EXPECT_EQ(home_files(), before) << c.name;
    // Only this case ends with an exit status and stderr text to log.
    if (std::string_view(c.name) == "program fails") {
      EXPECT_TRUE(logged(logs, log::Level::Warn, "CLI fail (exit=exit status: 3): Agent \"b2\" already exists.\n"));
    }
  }

  // A workspace that cannot be written fails before the program runs.
  fake_cli("exit 0");
  // The workspace is written before the program is called, so this failure comes first: the
  // program's arguments do not mention "plain", and the user's file stays as it was.
  write_file(workspace("plain"), "a file where the folder should be");
  auto blocked = register_openclaw_agent(*client_, "plain", "n", "i", env_);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("无法写入 agent plain 的工作目录：")) << blocked.error();
  EXPECT_EQ(read_file(workspace("plain")), "a file where the folder should be");
  EXPECT_EQ(cli_args().find("plain"), std::string::npos);
}

// A workspace folder that was there before keeps only what it held: every file the failed
// registration wrote into it goes, so the retry finds no agent in the way.
TEST_F(AgentCommandsTest, FailedRegistrationInAnExistingWorkspaceRemovesWhatItWrote) {
  write_file(home() / "openclaw.json", R"({"agents": {"entries": {}}})");
  write_file(home() / "agents" / "main" / "agent" / "models.json", "{}");
  // Both the workspace and the agent folder exist beforehand with a file each. Removing the
  // folders whole would lose them, so only the newly written files may go.
  write_file(workspace("kept") / "notes.txt", "the user's own");
  write_file(home() / "agents" / "kept" / "agent" / "models.json", "mine");
  const auto before = home_files();
  fake_cli("exit 3");
  ASSERT_FALSE(register_openclaw_agent(*client_, "kept", "n", "i", env_));
  EXPECT_EQ(home_files(), before);
  // The sessions folders are empty, so the file comparison above cannot see them.
  EXPECT_FALSE(fs::exists(workspace("kept") / "sessions"));
  EXPECT_FALSE(fs::exists(home() / "agents" / "kept" / "sessions"));

  fake_cli("exit 0");
  // Succeeds only because the failed attempt took its IDENTITY.md away again; a workspace that
  // holds one is treated as an existing agent.
  auto retry = register_openclaw_agent(*client_, "kept", "n", "i", env_);
  ASSERT_TRUE(retry) << retry.error();
  EXPECT_EQ(read_file(workspace("kept") / "IDENTITY.md"), "i");
  EXPECT_EQ(read_file(workspace("kept") / "notes.txt"), "the user's own");
}

// An entry the one-time upgrade wrote with the folder's own letter case names the same agent.
TEST_F(AgentCommandsTest, AnIdListedInOtherLetterCaseIsRefused) {
  fake_cli("exit 0");
  // The key has capitals and the new id has none, so a plain lookup of "helpdesk" would miss it.
  write_file(home() / "openclaw.json", R"({"agents": {"entries": {"HelpDesk": {"name": "x"}}}})");
  const auto before = home_files();
  auto again = register_openclaw_agent(*client_, "helpdesk", "n", "i", env_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), agent_exists_text("helpdesk"));
  EXPECT_EQ(home_files(), before);
  // The program would have reported success; the refusal comes before it is asked.
  EXPECT_EQ(cli_args(), "");
}

// A write that fails part-way (here the file-size limit, as a full disk would) keeps the old file.
TEST_F(AgentCommandsTest, AFailedWriteKeepsTheOldFile) {
  write_file(workspace("a1") / "MEMORY.md", "remember this");
  fs::permissions(workspace("a1") / "MEMORY.md", fs::perms(0640));
  const std::string big(64 * 1024, 'x');
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the file-size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write call fails with an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
  // limit again. At 4096 bytes the 64 KiB text fails part-way through.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto memory = write_openclaw_agent_skill("a1", "s", big);
  auto file = write_local(workspace("a1") / "MEMORY.md", big);
  // Restored before the first expectation, so a failing check cannot leave the limit in place for
  // the rest of the run.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(memory);
  ASSERT_FALSE(file);
  EXPECT_EQ(read_file(workspace("a1") / "MEMORY.md"), "remember this");
  // A new file has no old content to keep, so after the failed write there must be no file at all.
  EXPECT_FALSE(fs::exists(workspace("a1") / "skills" / "s" / "SKILL.md"));

  // A write that succeeds replaces the file and keeps its permissions.
  ASSERT_TRUE(write_openclaw_agent_file(*client_, "a1", "memory", big, env_));
  EXPECT_EQ(read_file(workspace("a1") / "MEMORY.md"), big);
  // The 0640 set above is kept although the content was replaced.
  EXPECT_EQ(fs::status(workspace("a1") / "MEMORY.md").permissions(), fs::perms(0640));
}

TEST_F(AgentCommandsTest, RegistrationRejectsBadIdsBeforeTouchingAnything) {
  fake_cli("exit 0");
  // One id for each rule: only blanks, a leading underscore, a dot, characters outside ASCII, and
  // a space inside.
  for (const char* id : {"   ", "_x", "a.b", "销售", "a b"}) {
    auto result = register_openclaw_agent(*client_, id, "n", "i", env_);
    ASSERT_FALSE(result) << id;
  }
  EXPECT_FALSE(fs::exists(home()));
  EXPECT_EQ(cli_args(), "");
}

TEST_F(AgentCommandsTest, ANewAgentsIdLeavesRoomForItsGuestAgentAndIsNoGuestAgentsId) {
  fake_cli("exit 0");
  // The guest's id is the agent's plus "-guest", six characters. 58 + 6 = 64 still fits while 59 +
  // 6 = 65 does not, so 59 is refused here and 58 accepted below. The suffix counts in any letter
  // case and after trimming.
  for (const std::string& id : std::vector<std::string>{"bot-guest", "Bot-GUEST", "  x-guest  ", "a-b-guest", std::string(59, 'a'), std::string(64, 'a')}) {
    auto result = register_openclaw_agent(*client_, id, "n", "i", env_);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), kNoGuestRoomIdText) << id;
  }
  EXPECT_FALSE(fs::exists(home()));
  EXPECT_EQ(cli_args(), "");

  // Each id that is taken gets the program's guest agent, where strangers' turns go.
  for (const std::string& id : std::vector<std::string>{std::string(58, 'a'), "guest", "guest-bot", "bot-guests", "bot_guest"}) {
    // Written anew for each id, so the entries of the previous round do not carry over.
    write_file(home() / "openclaw.json", R"({"agents": {"entries": {"main": {}}}})");
    auto result = register_openclaw_agent(*client_, id, "n", "i", env_);
    ASSERT_TRUE(result) << id << ": " << result.error();
    EXPECT_EQ(gateway::program_guest_agent(id), id + "-guest") << id;
  }
}

TEST_F(AgentCommandsTest, RegistrationConfigCases) {
  // The program accepts each agent here, so the rows differ only in what openclaw.json held
  // before. A file that cannot be updated does not undo the registration; only an agent that is
  // already listed makes it fail.
  fake_cli("exit 0");
  struct Case {
    std::optional<std::string> before;  // nullopt: no openclaw.json
    std::string id;
    std::optional<std::string> after;   // nullopt: the file is as before
    std::string log_line;
  } cases[] = {
      {std::nullopt, "Bot1", std::nullopt,
       "register_openclaw_agent: openclaw.json 顶层结构异常，拒写 agent Bot1 (" + (home() / "openclaw.json").string() +
           " 已被 server/clobbered 备份保护)"},
      {"[1]", "Bot1", std::nullopt, ""},
      {"{not json", "Bot1", std::nullopt, "register_openclaw_agent: openclaw.json 顶层结构异常，拒写 agent Bot1 (" +
                                              (home() / "openclaw.json").string() + " 已被 server/clobbered 备份保护)"},
      // An agent the file already lists is refused (below), the file left alone.
      {R"({"agents": {"list": [{"id": "salesbot"}]}})", "SalesBot", std::nullopt, ""},
      {R"({"agents": {"entries": {"SalesBot": {}}}})", "SalesBot", std::nullopt, ""},
      // The agent and its guest make a roster of two: its owner is named.
      {R"({"agents": {"entries": "text"}})", "b",
       R"({"agents":{"defaults":{"systemAgent":{"agentId":"b"}},"entries":{"b":{"name":"n"}},"ownership":"explicit"}})",
       "openclaw.json updated with agent b (key=b)"},
      {R"({"agents": {"entries": {"other": 5}}})", "b", std::nullopt,
       "register_openclaw_agent: entry 不是 object，跳过写盘"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(home() / "openclaw.json", ec);
    // The rows reuse the same ids, and a workspace left from an earlier row would make the next
    // one look like an existing agent.
    fs::remove_all(home() / "workspace", ec);
    if (c.before) write_file(home() / "openclaw.json", *c.before);
    LogCapture logs;
    auto result = register_openclaw_agent(*client_, c.id, "n", "i", env_);
    const bool listed = c.id == "SalesBot";  // the cases whose file lists the agent
    if (listed) {
      ASSERT_FALSE(result) << c.id;
      EXPECT_EQ(result.error(), agent_exists_text(c.id));
      EXPECT_FALSE(fs::exists(workspace(c.id)));
    } else {
      ASSERT_TRUE(result) << c.id;  // the program registered it
    }
    if (!c.before) {
      // A missing config is not created.
      EXPECT_FALSE(fs::exists(home() / "openclaw.json"));
    } else if (!c.after) {
      // Compared as text, not as parsed JSON, so even a rewrite with the same meaning would show.
      EXPECT_EQ(read_file(home() / "openclaw.json"), *c.before);
    } else {
      auto doc = json::parse(read_file(home() / "openclaw.json"));
      // Strangers' turns to the new agent have its guest agent.
      const auto guest = *gateway::guest_agent_key(c.id);
      EXPECT_EQ(doc["agents"]["entries"][guest], gateway::guest_agent_entry("n", home() / "guests" / c.id));
      // The guest has been checked and the two paths depend on the temporary folder. With them
      // taken out, the rest can be compared with a fixed text; this JSON type sorts its keys,
      // which fixes their order.
      doc["agents"]["entries"].erase(guest);
      doc["agents"]["entries"][c.id].erase("agentDir");
      doc["agents"]["entries"][c.id].erase("workspace");
      EXPECT_EQ(doc.dump(), *c.after);
    }
    if (c.log_line.empty()) {
      // A row without a log line expects that no message names the file at all.
      for (const auto& m : logs.messages()) EXPECT_EQ(m.find("openclaw.json"), std::string::npos) << m;
    } else {
      auto level = c.log_line.starts_with("register_openclaw_agent:") ? log::Level::Warn : log::Level::Info;
      EXPECT_TRUE(logged(logs, level, c.log_line)) << c.log_line;
    }
  }
}

TEST_F(AgentCommandsTest, RegistrationFailsWhenNothingRegisteredIt) {
  // No program, no gateway connection: an entry in openclaw.json alone is no registration.
  write_file(home() / "openclaw.json", R"({"agents": {}})");
  LogCapture logs;
  auto result = register_openclaw_agent(*client_, "lonely", "n", "i", env_);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("lonely"), std::string::npos);
  // A missing template is only noted as information; the registration goes on and fails later, for
  // want of a program and a gateway.
  EXPECT_TRUE(logged(logs, log::Level::Info,
                     "main agent legacy template not found (" + (home() / "agents" / "main" / "agent").string() +
                         "), relying on agents-add authInheritance"));
  EXPECT_FALSE(fs::exists(home() / "agents" / "lonely"));
  EXPECT_FALSE(fs::exists(workspace("lonely")));
  // The file's text is unchanged: no entry is left for an agent that nothing registered.
  EXPECT_EQ(read_file(home() / "openclaw.json"), R"({"agents": {}})");
}

TEST_F(AgentCommandsTest, ClearingSessionsNeedsTheGateway) {
  // There is no local way to do this, so a missing connection is an error here and not a reason to
  // fall back.
  auto result = clear_agent_sessions(*client_, "helper", env_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Gateway 未连接，无法重置 agent helper 的会话");
  // The id is checked before the connection: the gateway is missing in this call too, yet the
  // answer is about the id.
  auto bad = clear_agent_sessions(*client_, "a/b", env_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kBadIdText);
}

}  // namespace
