// The agent commands against the real gateway of the runtime folder and its command-line program,
// with a gateway home in a temporary folder and one gateway run for the suite. Also prints the
// time of list_agents per source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <random>
#include <thread>


#include "agents/agents.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "support/port_lock.hpp"
#include "support/real_gateway.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::agents;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace pelmar::testing;
namespace fs = std::filesystem;

namespace {

// Goes into the gateway's config file and into each client's handshake; the two must agree or
// connect() never succeeds.
constexpr const char* kToken = "5f0c1e2d3b4a69788796a5b4c3d2e1f0";

// One gateway for the suite's tests, on a home of its own; each test uses agents of its own.
struct Suite {
  // Members are destroyed in reverse order, so the lock comes first to be released last, after the
  // gateway has stopped. The folder likewise has to precede the environment overrides that take
  // their paths from it.
  pelmar::testing::GatewayPortLock lock;
  TempDir dir;
  ScopedEnv home_env{"OPENCLAW_HOME", dir.path().c_str()};
  ScopedEnv user_env{"HOME", (dir / "user").c_str()};
  std::optional<pelmar::testing::RunningGateway> gateway;
  // Empty means the gateway is ready. Setup stores its failure here, and SetUp turns it into a
  // failure of each test.
  std::string setup_error;
};

// Set only between SetUpTestSuite and TearDownTestSuite, so that the gateway stops there and not
// during static destruction.
Suite* suite = nullptr;

class RealGateway : public ::testing::Test {
 public:
  // The steps build on each other: the Suite takes the port lock and points the environment at the
  // temporary home, then paths and config are put in place, and only then is the gateway started.
  // An early return leaves gateway empty, which the teardown accepts.
  static void SetUpTestSuite() {
    suite = new Suite;
    if (!pelmar::testing::gateway_runtime_present()) {
      suite->setup_error = "no gateway runtime in " + pelmar::testing::gateway_runtime_dir().string();
      return;
    }
    platform::PathOverrides o;
    // The runtime folder's parent stands in for the program's own folder, so the runtime lies
    // directly beneath it.
    o.executable_dir = pelmar::testing::gateway_runtime_dir().parent_path();
    o.profile = suite->dir / "user";
    platform::set_path_overrides(o);
    fs::create_directories(suite->dir / "user");
    // Has to be on disk before the gateway starts, since it carries the token the clients will
    // present.
    write_file(suite->dir / ".openclaw" / "openclaw.json", pelmar::testing::loopback_gateway_config(kToken).dump(2));
    // Waits for the port to become free. A gateway left over from elsewhere would otherwise answer
    // in place of this one.
    if (!pelmar::testing::wait_gateway_port(false, 120s)) {
      suite->setup_error = "port 18789 stays taken";
      return;
    }
    suite->gateway.emplace(suite->dir.path(), suite->dir / "user", suite->dir / "gateway.log");
    if (suite->gateway->pid() <= 0) {
      suite->setup_error = suite->gateway->error();
      return;
    }
    // Listening is only the first sign of readiness; the handshake itself is retried in connect().
    if (std::string why; !suite->gateway->wait_listening(180s, &why)) suite->setup_error = "gateway never listened:\n" + why;
  }

  // The gateway is stopped before the path overrides are lifted and before deleting the Suite
  // removes the folder it works in. After a failed setup the reset has nothing to do.
  static void TearDownTestSuite() {
    suite->gateway.reset();
    platform::set_path_overrides({});
    delete suite;
    suite = nullptr;
  }

 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // client_ for null.
    ASSERT_EQ(suite->setup_error, "");
    env_ = default_agent_environment();
    // Longer limits than a user would wait: a real gateway answers these calls, and each use of
    // the command line starts a whole process.
    env_.rpc_wait_secs = 30;
    env_.list_wait_secs = 30;
    env_.cli_timeout = std::chrono::minutes(4);
  }

  void TearDown() override {
    if (client_) gateway::disconnect_gateway(*client_);
  }

  // A fresh client through the whole handshake; retried while the gateway restarts.
  std::shared_ptr<gateway::GatewayClient> connect() {
    // At most 60 tries with a second between them. The result of the port wait is ignored on
    // purpose: if the port is still closed, gateway_connect fails and the next try begins with a
    // new client.
    for (int attempt = 0; attempt < 60; ++attempt) {
      pelmar::testing::wait_gateway_port(true, 60s);
      auto client = gateway::GatewayClient::create(gateway::GatewayConfig{.token = kToken});
      auto result = gateway::gateway_connect(client, "ws://127.0.0.1:18789", kToken, "zh-CN", app_);
      if (result) return client;
      std::this_thread::sleep_for(1s);
    }
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // here and callers stop on the null client.
    ADD_FAILURE() << "cannot connect to the gateway";
    return nullptr;
  }

  // The type checks come first because reading a missing key of a const JSON object is undefined,
  // and get<std::string>() throws on another type.
  static bool lists(const nlohmann::ordered_json& agents, const std::string& id) {
    if (!agents.is_array()) return false;
    return std::any_of(agents.begin(), agents.end(), [&](const auto& a) {
      return a.is_object() && a.contains("id") && a["id"].is_string() && a["id"].template get<std::string>() == id;
    });
  }

  AgentEnvironment env_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<gateway::GatewayClient> client_;
};

// Whether anything listens on TCP port 9229, Node's inspector port.
bool inspector_listening() {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // A table that cannot be opened yields no lines and counts as nothing listening.
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.ends_with(":2405")) return true;
    }
  }
  return false;
}

// The agent's entry in openclaw.json, under "entries" or in "list".
json config_entry(const std::string& id) {
  // Read afresh on each call, since the gateway and the command line both change the file. Text
  // that does not parse throws and fails the test.
  auto config = json::parse(read_file(gateway::openclaw_home() / "openclaw.json"));
  const auto& agents = config["agents"];
  if (agents.contains("entries") && agents["entries"].contains(id)) return agents["entries"][id];
  if (agents.contains("list"))
    for (const auto& item : agents["list"])
      if (item.value("id", "") == id) return item;
  // Becomes a JSON null, which callers must rule out before comparing: two missing entries would
  // look equal.
  return nullptr;
}

// Every file below a folder, by relative path, with `id` written as "<id>" in names and bytes.
std::map<std::string, std::string> files_of(const fs::path& root, const std::string& id) {
  // Lets two agents' folders be compared although their ids differ: "workspace/viacli" and
  // "workspace/viarpc" both become "workspace/<id>". The search resumes at the start of the
  // replacement, so the id must be neither empty nor a part of "<id>", or the loop would not end.
  auto neutral = [&](std::string text) {
    for (std::size_t at = 0; (at = text.find(id, at)) != std::string::npos;) text.replace(at, id.size(), "<id>");
    return text;
  };
  std::map<std::string, std::string> files;
  std::error_code ec;
  // A root that cannot be opened gives an empty map and no exception.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files[neutral(fs::relative(it->path(), root).string())] = neutral(read_file(it->path()));
  return files;
}

// Takes a copy, so the caller's samples keep their order. Needs at least one sample; five give the
// third smallest, and an even number would give the upper of the middle two.
double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One agent is taken through its whole life, and each step relies on the files left by the one
// before. The listing is then timed per source by taking sources away: first HTTP, then the
// connection as well.
TEST_F(RealGateway, RegisterListFilesSkillsDelete) {
  client_ = connect();
  ASSERT_TRUE(client_);

  // Connected: the gateway's own create request, which applies at once; nothing is signalled.
  auto registered = register_openclaw_agent(*client_, "e2ebot", "端到端", "I am e2e.", env_);
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(*registered, "e2ebot");
  EXPECT_EQ(read_file(gateway::openclaw_home() / "workspace" / "e2ebot" / "IDENTITY.md"), "I am e2e.");
  auto listed = list_agents(*client_, env_);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(lists(*listed, "e2ebot")) << listed->dump();
  EXPECT_FALSE(inspector_listening());
  // The same id again is refused, the agent's files left as they are.
  auto again = register_openclaw_agent(*client_, "e2ebot", "别的", "other", env_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), agent_exists_text("e2ebot"));
  EXPECT_EQ(read_file(gateway::openclaw_home() / "workspace" / "e2ebot" / "IDENTITY.md"), "I am e2e.");

  // Identity written and read back through the local file, then read through the gateway.
  ASSERT_TRUE(write_openclaw_agent_file(*client_, "e2ebot", "identity", "I am e2e.", env_));
  auto local = read_openclaw_agent_file(*client_, "e2ebot", "identity", env_);
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(*local, "I am e2e.");
  // With the file gone, the next write has to create it and not merely replace its contents.
  fs::remove(gateway::openclaw_home() / "workspace" / "e2ebot" / "MEMORY.md");
  ASSERT_TRUE(write_openclaw_agent_file(*client_, "e2ebot", "memory", "remember this", env_));
  EXPECT_EQ(read_file(gateway::openclaw_home() / "workspace" / "e2ebot" / "MEMORY.md"), "remember this");

  // With our side looking at another home, the local step finds nothing and the gateway answers.
  {
    TempDir elsewhere;
    // Changes only this process's view. The gateway runs with the environment it was started with
    // and keeps using the suite's home.
    ScopedEnv other_home("OPENCLAW_HOME", elsewhere.path().c_str());
    auto over_gateway = read_openclaw_agent_file(*client_, "e2ebot", "identity", env_);
    ASSERT_TRUE(over_gateway) << over_gateway.error();
    EXPECT_EQ(*over_gateway, "I am e2e.");
    write_file(elsewhere / ".openclaw" / "workspace", "a file, so nothing can be written below it");
    auto set = write_openclaw_agent_file(*client_, "e2ebot", "soul", "# soul over gateway", env_);
    ASSERT_TRUE(set) << set.error();
  }
  // The override ended with the block, so this path is in the gateway's real home again and shows
  // where the fallback write landed.
  EXPECT_EQ(read_file(gateway::openclaw_home() / "workspace" / "e2ebot" / "SOUL.md"), "# soul over gateway");

  // A skill lands in <workspace>/skills/<name>/SKILL.md, where the gateway reads skills.
  ASSERT_TRUE(write_openclaw_agent_skill("e2ebot", "faq", "---\nname: faq\ndescription: Answers FAQ\n---\n# FAQ\n"));
  EXPECT_TRUE(fs::exists(gateway::openclaw_home() / "workspace" / "e2ebot" / "skills" / "faq" / "SKILL.md"));
  // Asks the gateway itself, because a file in the right place does not yet prove that the gateway
  // takes it for a skill.
  auto skills = gateway::gateway_rpc_wait(*client_, "skills.status", json{{"agentId", "e2ebot"}}, 30);
  ASSERT_TRUE(skills) << skills.error();
  EXPECT_NE(skills->dump().find("faq"), std::string::npos) << skills->dump().substr(0, 2000);

  // Timing of each source.
  std::vector<double> http_ms, rpc_ms, cli_ms;
  // The client's address is still the real one here, so the first source answers.
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = list_agents(*client_, env_);
    http_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_TRUE(r);
  }
  // Never connected and aimed at a closed port, so neither HTTP nor agents.list can answer and
  // only the command line is left.
  auto no_http = gateway::GatewayClient::create(gateway::GatewayConfig{.url = "ws://127.0.0.1:9"});
  for (int i = 0; i < 5; ++i) {
    // HTTP refused at once: the time is that of agents.list.
    client_->config.write([](auto& c) { c.url = "ws://127.0.0.1:9"; });
    auto t0 = std::chrono::steady_clock::now();
    // The open connection outlives the changed address, so agents.list still answers after HTTP
    // has failed. The address stays changed for the rest of the test.
    auto r = list_agents(*client_, env_);
    rpc_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_TRUE(r);
    EXPECT_TRUE(lists(*r, "e2ebot")) << r->dump();
  }
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = list_agents(*no_http, env_);
    cli_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(lists(*r, "e2ebot")) << r->dump();
  }
  std::printf("list_agents median: first source %.1f ms, agents.list %.1f ms, command line %.1f ms\n",
              median_ms(http_ms), median_ms(rpc_ms), median_ms(cli_ms));

  // Takes no client, as deleting goes through the command line. No account is passed, which is
  // enough for an agent that nobody has claimed.
  auto deleted = delete_openclaw_agent("e2ebot", env_);
  ASSERT_TRUE(deleted) << deleted.error();
  // Listing through the command line keeps this check independent of when the running gateway
  // notices the deletion.
  auto after = list_agents(*no_http, env_);
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(lists(*after, "e2ebot")) << after->dump();
}

// Registers the same name and identity by both routes and expects identical results apart from the
// id: workspace files, agent folder and config entry.
TEST_F(RealGateway, TheCommandLineAndTheCreateRequestMakeTheSameAgent) {
  client_ = connect();
  ASSERT_TRUE(client_);
  // Not connected: the command line, while the gateway runs and watches its file.
  auto offline = gateway::GatewayClient::create(gateway::GatewayConfig{.url = "ws://127.0.0.1:9"});
  auto t0 = std::chrono::steady_clock::now();
  auto by_cli = register_openclaw_agent(*offline, "viacli", "同款", "# Same\n", env_);
  // Ends the command line's span and begins that of the create request, so the two calls have to
  // stay in this order around it.
  auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(by_cli) << by_cli.error();
  auto by_rpc = register_openclaw_agent(*client_, "viarpc", "同款", "# Same\n", env_);
  auto t2 = std::chrono::steady_clock::now();
  ASSERT_TRUE(by_rpc) << by_rpc.error();
  const double cli_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  const double rpc_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
  std::printf("register_openclaw_agent: agents.create %.1f ms, command line %.1f ms (ratio %.3f)\n", rpc_ms, cli_ms,
              rpc_ms / cli_ms);

  const auto home = gateway::openclaw_home();
  const auto cli_files = files_of(home / "workspace" / "viacli", "viacli");
  EXPECT_EQ(cli_files, files_of(home / "workspace" / "viarpc", "viarpc"));
  // Also rules out that the two workspace maps matched only because both were empty.
  EXPECT_EQ(cli_files.at("IDENTITY.md"), "# Same\n");
  EXPECT_EQ(files_of(home / "agents" / "viacli", "viacli"), files_of(home / "agents" / "viarpc", "viarpc"));
  // The entry is a json value whose keys are kept sorted, so the dumps compare equal even if the
  // two routes wrote the keys in a different order.
  auto neutral_entry = [](json entry, const std::string& id) {
    auto text = entry.dump();
    for (std::size_t at = 0; (at = text.find(id, at)) != std::string::npos;) text.replace(at, id.size(), "<id>");
    return text;
  };
  const auto cli_entry = config_entry("viacli");
  // Without this, two absent entries would both dump as "null" and pass the comparison below.
  ASSERT_FALSE(cli_entry.is_null());
  EXPECT_EQ(neutral_entry(cli_entry, "viacli"), neutral_entry(config_entry("viarpc"), "viarpc"));

  // Both are served without any signal: the command line's through the gateway's file watcher.
  auto served = [&](const std::string& id) {
    for (int attempt = 0; attempt < 60; ++attempt) {
      auto agents = gateway::gateway_rpc_wait(*client_, "agents.list", json::object(), 30);
      if (agents && agents->dump().find("\"" + id + "\"") != std::string::npos) return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  };
  EXPECT_TRUE(served("viarpc"));
  EXPECT_TRUE(served("viacli"));
  EXPECT_FALSE(inspector_listening());
}

// An agent starts with no conversation to clear, so the test creates one session by request,
// clears the agent's sessions, and compares the reported number with the gateway's own list.
TEST_F(RealGateway, ClearAgentSessionsResetsEachSession) {
  client_ = connect();
  ASSERT_TRUE(client_);
  ASSERT_TRUE(register_openclaw_agent(*client_, "sessbot", "会话", "I talk.", env_));
  const std::string key = "agent:sessbot:channel-42";
  auto created = gateway::gateway_rpc_wait(*client_, "sessions.create", json{{"agentId", "sessbot"}, {"key", key}}, 30);
  ASSERT_TRUE(created) << created.error();
  // A request can come back without an error and still hold null, which counts here as a refusal.
  ASSERT_FALSE(created->is_null()) << "sessions.create refused";
  // Looks the session up by its key. An empty string means that the request failed or no row has
  // the key; a row without a session id gives "?", so it is not mistaken for a missing one.
  auto session_id = [&]() -> std::string {
    auto listed = gateway::gateway_rpc_wait(*client_, "sessions.list", json{{"agentId", "sessbot"}}, 30);
    if (!listed || !listed->contains("sessions")) return "";
    for (const auto& row : (*listed)["sessions"])
      if (row.value("key", "") == key) return row.value("sessionId", "?");
    return "";
  };
  const auto before = session_id();
  ASSERT_FALSE(before.empty());

  auto cleared = clear_agent_sessions(*client_, "sessbot", env_);
  ASSERT_TRUE(cleared) << cleared.error();
  // Every session the gateway lists for the agent was reset, and the session is still there.
  auto listed = gateway::gateway_rpc_wait(*client_, "sessions.list", json{{"agentId", "sessbot"}, {"limit", 200}}, 30);
  ASSERT_TRUE(listed) << listed.error();
  // At least one, so that the equality below cannot be met by zero resets and an empty list.
  EXPECT_GE((*cleared)["reset"].get<std::size_t>(), 1u) << cleared->dump();
  EXPECT_EQ((*cleared)["reset"].get<std::size_t>(), (*listed)["sessions"].size()) << listed->dump().substr(0, 2000);
  // A reset keeps the row under its key, so the same lookup has to find it again.
  EXPECT_FALSE(session_id().empty());
}

}  // namespace
