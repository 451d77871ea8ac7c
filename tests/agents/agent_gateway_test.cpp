// The gateway roads of the agent commands against a scripted gateway on 127.0.0.1.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agents/agents.hpp"
#include "agents/command_support.hpp"
#include "gateway/gateway_client.hpp"
#include "platform/paths.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app_handle.hpp"
#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::agents;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace pelmar::testing;
namespace fs = std::filesystem;

namespace {

// Runs the agent commands against a fake gateway held in the same process and checks both the
// frames they send and what they leave on disk. A command blocks until it is answered, so a test
// that plays the gateway starts it with std::async, reads the request with next_request(), replies
// with answer() and only then takes the future's result. Tests that expect no answer call the
// command directly. The constructor must finish the handshake before a test body starts, and home,
// PATH and profile point into a temporary directory, so each test begins connected and with its
// own files.
class AgentGatewayTest : public ::testing::Test {
 protected:
  AgentGatewayTest()
      : home_env_("OPENCLAW_HOME", dir_.path().c_str()),
        path_env_("PATH", (dir_ / "bin").c_str()),
        user_home_env_("HOME", (dir_ / "user").c_str()) {
    env_ = default_agent_environment();
    // No command-line tool is found in this environment. The flag tells a test whether a command
    // tried that road at all, which the returned error alone may not show.
    env_.find_cli = [this]() -> std::optional<fs::path> {
      cli_asked_ = true;
      return std::nullopt;
    };
    env_.rpc_wait_secs = 3;
    env_.list_wait_secs = 3;
    gateway::GatewayClientOptions options;
    int n = 0;
    // The counter lives in the closure's own copy of n, hence mutable; the local n stays 0. The
    // ids run req-1, req-2 and so on.
    options.new_request_id = [n]() mutable { return "req-" + std::to_string(++n); };
    // This configured address is not the fake's. The connect below passes server_.url() itself.
    client_ = gateway::GatewayClient::create(gateway::GatewayConfig{.url = "ws://127.0.0.1:9"}, std::move(options));
    // Connecting needs a peer that completes the handshake, and this thread plays that peer, so
    // the connect runs on another one. Done in sequence on one thread, the two would wait for each
    // other.
    auto pending = std::async(std::launch::async,
                              [this] { return gateway::gateway_connect(client_, server_.url(), "t", "zh-CN", app_); });
    conn_ = server_.accept();
    // Fatal assertions return from the enclosing function and cannot be used in a constructor, so
    // a missing connection is recorded here and guarded against on the next line.
    EXPECT_TRUE(conn_);
    if (conn_) conn_->accept_handshake();
    EXPECT_TRUE(pending.get());
  }
  ~AgentGatewayTest() override {
    gateway::disconnect_gateway(*client_);
    conn_.reset();
    // Waits up to 500 times 2 ms, about one second, for other holders of the client to let go.
    // This happens in the destructor body because the members, among them the app handle and the
    // environment, are still alive there.
    for (int i = 0; i < 500 && client_.use_count() > 1; ++i) std::this_thread::sleep_for(2ms);
  }

  // The next request frame the client sent.
  json next_request() {
    // The five seconds exceed the three a command waits by default. Anything but a text frame
    // records a failure and gives a null json, so the expectations after it fail too.
    auto got = conn_->read(5s);
    EXPECT_EQ(got.kind, FakeGateway::Received::Kind::Text) << got.data;
    return got.kind == FakeGateway::Received::Kind::Text ? json::parse(got.data) : json();
  }
  void answer(const json& request, const json& payload, bool ok = true) {
    // The reply carries the id of the request, which ties it to the waiting call. With ok false
    // the payload is ignored and an error object is sent instead, so refusing callers pass
    // nullptr.
    json frame{{"type", "res"}, {"id", request.value("id", "")}, {"ok", ok}};
    if (ok)
      frame["payload"] = payload;
    else
      frame["error"] = {{"message", "refused"}};
    conn_->send_text(frame.dump());
  }
  // The id is used exactly as given. On a case-sensitive file system workspace("Helper") and
  // workspace("helper") are different folders, so tests must pass the spelling the command is
  // expected to use.
  fs::path workspace(const std::string& id) const { return dir_ / ".openclaw" / "workspace" / id; }

  // Declared first because the members below build their paths from it. Members are destroyed in
  // reverse order, so the directory also outlives them.
  TempDir dir_;
  ScopedEnv home_env_, path_env_, user_home_env_;
  ScopedPaths paths_{{.profile = dir_ / "user", .executable_dir = dir_ / "exe"}};
  AgentEnvironment env_;
  FakeGateway server_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<gateway::GatewayClient> client_;
  std::unique_ptr<FakeGateway::Connection> conn_;
  bool cli_asked_ = false;
};

// Connected: the gateway's "agents.list" is asked first, without a probe of its HTTP model list.
TEST_F(AgentGatewayTest, ListAsksAgentsListFirstWhenConnected) {
  // An empty answer means the call must fail. A list is accepted under "agents" or as a bare
  // array, and an empty list is a valid result; an object in place of the list is an error.
  struct Case {
    json payload;
    std::optional<std::string> answer;
  } cases[] = {
      {json::parse(R"({"agents": [{"id": "main", "identityEmoji": "🤖", "a": 1}]})"),
       R"([{"a":1,"id":"main","identityEmoji":"🤖"}])"},  // the client holds frames with sorted keys
      {json::parse(R"([{"id": "b"}])"), R"([{"id":"b"}])"},
      {json::parse(R"({"agents": []})"), "[]"},
      {json::parse(R"({"agents": {}})"), std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps one case's messages out of the next one's checks.
    LogCapture logs;
    auto pending = std::async(std::launch::async, [this] { return list_agents(*client_, env_); });
    auto request = next_request();
    EXPECT_EQ(request["method"], "agents.list");
    EXPECT_EQ(request["params"], json::object());
    answer(request, c.payload);
    auto result = pending.get();
    if (c.answer) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->dump(), *c.answer);
      for (const auto& m : logs.messages()) EXPECT_FALSE(m.starts_with("list_agents: trying HTTP API")) << m;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), kListFailedText);
      bool warned = false;
      // The warning quotes the rejected payload, so the unexpected shape can be read from the log.
      for (const auto& r : logs.at(log::Level::Warn))
        warned |= r.message == "list_agents: RPC response unexpected format: {\"agents\":{}}";
      EXPECT_TRUE(warned);
    }
  }
}

// The slot still holds the link the gateway closed: that is no connection, so registration
// takes the command-line road instead of failing with "channel closed".
TEST_F(AgentGatewayTest, AfterTheGatewayClosedTheLinkRegistrationUsesTheCommandLine) {
  write_file(dir_ / ".openclaw" / "openclaw.json", R"({"agents": {}})");
  conn_->close("bye");
  // The close reaches the client on another thread. Without this wait the registration could start
  // while the link still counts as open.
  ASSERT_TRUE(app_->wait_for("gateway:disconnected"));
  // Proves the situation under test: the sender is still in its slot after the disconnect, so its
  // presence alone must not be taken for a connection.
  ASSERT_TRUE(client_->frame_sender.get().has_value());
  auto result = register_openclaw_agent(*client_, "late", "n", "i", env_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "注册 agent late 失败：Gateway 未连接，且未找到 openclaw 命令行工具");
  EXPECT_TRUE(cli_asked_);
  EXPECT_FALSE(fs::exists(workspace("late")));
}

// Each part makes the local step come up empty in a different way and then checks that the
// gateway's reply, good or bad, becomes the result. The short kinds map to file names: memory to
// MEMORY.md, soul to SOUL.md, identity to IDENTITY.md.
TEST_F(AgentGatewayTest, FilesGoToTheGatewayWhenTheLocalStepFails) {
  // Missing local file: the gateway's content is the answer.
  auto read = std::async(std::launch::async, [this] { return read_openclaw_agent_file(*client_, "a1", "memory", env_); });
  auto get = next_request();
  EXPECT_EQ(get["method"], "agents.files.get");
  EXPECT_EQ(get["params"], (json{{"agentId", "a1"}, {"name", "MEMORY.md"}}));
  answer(get, {{"agentId", "a1"}, {"file", {{"name", "MEMORY.md"}, {"missing", false}, {"content", "从网关"}}}});
  auto text = read.get();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "从网关");

  // A file the gateway lacks too reads as empty.
  read = std::async(std::launch::async, [this] { return read_openclaw_agent_file(*client_, "..", "soul", env_); });
  get = next_request();
  // The id ".." gets no local file but is still passed on unchanged, leaving the decision to the
  // gateway.
  EXPECT_EQ(get["params"]["agentId"], "..");
  answer(get, {{"file", {{"name", "SOUL.md"}, {"missing", true}}}});
  text = read.get();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");

  // A refused read fails.
  read = std::async(std::launch::async, [this] { return read_openclaw_agent_file(*client_, "a\\b", "identity", env_); });
  answer(next_request(), nullptr, false);
  text = read.get();
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("无法读取 agent 文件 IDENTITY.md：")) << text.error();

  // The workspace cannot be written (a file holds its place): the gateway's answer decides.
  write_file(workspace("taken"), "file");
  auto write = std::async(std::launch::async,
                          [this] { return write_openclaw_agent_file(*client_, "Taken", "identity", "me", env_); });
  auto set = next_request();
  EXPECT_EQ(set["method"], "agents.files.set");
  // The command was given "Taken" and the request carries "taken": the id is lowercased on the
  // way, which is also why it meets the blocking file.
  EXPECT_EQ(set["params"], (json{{"agentId", "taken"}, {"content", "me"}, {"name", "IDENTITY.md"}}));
  answer(set, {{"ok", true}});
  auto ok = write.get();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "ok");
  // The failed local attempt must not have replaced or removed what stood in its way.
  EXPECT_EQ(read_file(workspace("taken")), "file");

  write = std::async(std::launch::async, [this] { return write_openclaw_agent_file(*client_, "taken", "soul", "x", env_); });
  answer(next_request(), nullptr, false);
  ok = write.get();
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().starts_with("无法写入 agent 文件 SOUL.md：")) << ok.error();
}

// Nobody answers, so the command can run on the test thread. The wait is cut from three seconds to
// one, and the same number appears in the error text.
TEST_F(AgentGatewayTest, FileRequestsTimeOut) {
  env_.rpc_wait_secs = 1;
  auto read = read_openclaw_agent_file(*client_, "a1", "identity", env_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "无法读取 agent 文件 IDENTITY.md：RPC timeout after 1s");
}

TEST_F(AgentGatewayTest, LocalFilesNeedNoGateway) {
  write_file(workspace("a1") / "IDENTITY.md", "local");
  auto read = read_openclaw_agent_file(*client_, "a1", "identity", env_);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "local");
  ASSERT_TRUE(write_openclaw_agent_file(*client_, "a1", "identity", "new", env_));
  EXPECT_EQ(read_file(workspace("a1") / "IDENTITY.md"), "new");
  // Reading for 300 ms gives the client time to send a stray frame before the silence is believed.
  EXPECT_EQ(conn_->read(300ms).kind, FakeGateway::Received::Kind::Ended);  // nothing was sent
}

// Follows one registration through: create request, answer, agents.list until the new id shows up,
// then the result. The identity and soul files are checked last, since they must hold the
// registration's text whatever the gateway wrote.
TEST_F(AgentGatewayTest, RegistersThroughTheGatewaysCreateRequest) {
  write_file(dir_ / ".openclaw" / "openclaw.json", R"({"agents": {"entries": {"main": {}}}})");
  LogCapture logs;
  auto pending = std::async(std::launch::async,
                            [this] { return register_openclaw_agent(*client_, "Helper", "助手", "I help.", env_); });
  auto create = next_request();
  EXPECT_EQ(create["method"], "agents.create");
  EXPECT_EQ(create["params"], (json{{"name", "Helper"}, {"workspace", workspace("Helper").string()}}));
  // The gateway adds its own identity lines before it answers.
  write_file(workspace("Helper") / "IDENTITY.md", "I help.\n- **Name:** Helper\n");
  answer(create, {{"ok", true}, {"agentId", "helper"}, {"name", "Helper"}});
  // Ready once the gateway lists it: a listing without it is asked again.
  auto list = next_request();
  EXPECT_EQ(list["method"], "agents.list");
  // This first listing has only "main", so the registration must ask again; the second listing
  // contains "helper" and ends the wait.
  answer(list, {{"agents", json::array({{{"id", "main"}}})}});
  answer(next_request(), {{"agents", json::array({{{"id", "main"}}, {{"id", "helper"}}})}});
  auto result = pending.get();
  ASSERT_TRUE(result) << result.error();
  // The caller gets the id back as it was typed, although the gateway answered with the lowercase
  // "helper".
  EXPECT_EQ(*result, "Helper");
  EXPECT_EQ(read_file(workspace("Helper") / "IDENTITY.md"), "I help.");
  EXPECT_EQ(read_file(workspace("Helper") / "SOUL.md"), soul_text("助手"));
  // Nothing more goes out: no reload request, no signal; the command line is not asked for.
  EXPECT_EQ(conn_->read(300ms).kind, FakeGateway::Received::Kind::Ended);
  EXPECT_FALSE(cli_asked_);
  for (const auto& m : logs.messages()) {
    EXPECT_EQ(m.find("config.apply"), std::string::npos) << m;
    EXPECT_EQ(m.find("SIGUSR1"), std::string::npos) << m;
  }
}

TEST_F(AgentGatewayTest, ARefusedOrUnansweredCreateFailsAndLeavesNothing) {
  write_file(dir_ / ".openclaw" / "openclaw.json", R"({"agents": {}})");
  auto pending =
      std::async(std::launch::async, [this] { return register_openclaw_agent(*client_, "nobody", "n", "i", env_); });
  answer(next_request(), nullptr, false);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "注册 agent nobody 失败：Gateway 拒绝创建该 agent");
  EXPECT_FALSE(fs::exists(workspace("nobody")));
  // Compared byte for byte: a refused create must not even reformat the configuration.
  EXPECT_EQ(read_file(dir_ / ".openclaw" / "openclaw.json"), R"({"agents": {}})");
  EXPECT_FALSE(cli_asked_);  // connected: the command line is no fall-back

  // Second half: the request goes out and stays unanswered, so the wait of one second runs out and
  // the error names the timeout, not a refusal.
  env_.rpc_wait_secs = 1;
  auto silent = register_openclaw_agent(*client_, "nobody", "n", "i", env_);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "注册 agent nobody 失败：Gateway 在 1 秒内未答复 agent 创建请求");
  EXPECT_FALSE(fs::exists(workspace("nobody")));
}

// The gateway carries a create out (its entry in openclaw.json, its agent folder, its workspace
// files) and answers after the registration stopped waiting: what it made goes with the failed
// registration, whether it made it before the registration gave up or after, and a retry of the
// same bot registers the agent.
TEST_F(AgentGatewayTest, ACreateCarriedOutAfterTheWaitLeavesACleanRetry) {
  const fs::path config = dir_ / ".openclaw" / "openclaw.json";
  // Laid out like a two-space json dump with a final newline, the same form gateway_creates
  // writes. The clean check compares exact text, so the layout matters as well as the content.
  const std::string before = "{\n  \"agents\": {\n    \"entries\": {\n      \"main\": {}\n    }\n  }\n}\n";
  // What the gateway's create writes, in its own way: a file of its own renamed over the target.
  const auto gateway_creates = [&](const std::string& id) {
    // The entry and the agent folder use the lowercase key while the workspace keeps the given
    // spelling. For "Early" that gives the entry "early", agents/early and workspace/Early.
    const auto key = lowercase_ascii(id);
    auto document = json::parse(read_file(config));
    document["agents"]["entries"][key] = {{"name", id}, {"workspace", workspace(id).string()},
                                          {"agentDir", (dir_ / ".openclaw" / "agents" / key / "agent").string()}};
    write_file(dir_ / ".openclaw" / "openclaw.json.gateway", document.dump(2) + "\n");
    fs::rename(dir_ / ".openclaw" / "openclaw.json.gateway", config);
    fs::create_directories(dir_ / ".openclaw" / "agents" / key / "sessions");
    write_file(workspace(id) / "BOOTSTRAP.md", "gateway");
  };
  // Both spellings of the agent folder are checked, so a leftover is found whichever one was used.
  const auto clean = [&](const std::string& id) {
    EXPECT_EQ(read_file(config), before) << id;
    EXPECT_FALSE(fs::exists(workspace(id))) << id;
    EXPECT_FALSE(fs::exists(dir_ / ".openclaw" / "agents" / id)) << id;
    EXPECT_FALSE(fs::exists(dir_ / ".openclaw" / "agents" / lowercase_ascii(id))) << id;
  };
  // A full successful registration of the same id. The fatal assertion inside leaves only this
  // lambda, not the test.
  const auto registers = [&](const std::string& id) {
    auto retry = std::async(std::launch::async, [&] { return register_openclaw_agent(*client_, id, "n", "i", env_); });
    auto create = next_request();
    EXPECT_EQ(create["method"], "agents.create");
    gateway_creates(id);
    answer(create, {{"ok", true}, {"agentId", lowercase_ascii(id)}});
    answer(next_request(), {{"agents", json::array({{{"id", "main"}}, {{"id", lowercase_ascii(id)}}})}});
    auto result = retry.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(workspace(id) / "IDENTITY.md"), "i");
    EXPECT_EQ(json::parse(read_file(config))["agents"]["entries"][lowercase_ascii(id)]["workspace"], workspace(id).string());
  };
  env_.rpc_wait_secs = 1;
  // The two orders: for "Early" the gateway creates before the one-second wait ends, for "Late"
  // after the registration has already failed.
  for (const bool before_the_wait_ends : {true, false}) {
    const std::string id = before_the_wait_ends ? "Early" : "Late";
    SCOPED_TRACE(id);
    // Resets the configuration, which holds the agent registered in the round before.
    write_file(config, before);
    auto pending = std::async(std::launch::async, [&] { return register_openclaw_agent(*client_, id, "n", "i", env_); });
    // The frame is kept because its id is needed again for the late answer below.
    auto create = next_request();
    EXPECT_EQ(create["method"], "agents.create");
    if (before_the_wait_ends) gateway_creates(id);
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "注册 agent " + id + " 失败：Gateway 在 1 秒内未答复 agent 创建请求");
    if (!before_the_wait_ends) {
      // Nothing had been created when the wait ended, so the state must be clean at this point.
      // After the late create there is no such check; the retry has to succeed over whatever is
      // present then.
      clean(id);
      gateway_creates(id);  // carried out after the registration gave up
    }
    answer(create, {{"ok", true}, {"agentId", lowercase_ascii(id)}});  // too late: nobody waits for it
    // Checked after the late answer went out, so the cleanup of the failed registration must hold
    // in spite of it.
    if (before_the_wait_ends) clean(id);
    registers(id);
  }
}

// An agent that was there before a registration stays, also after a registration of its id failed.
TEST_F(AgentGatewayTest, AnAgentThatWasThereIsNeitherTakenOverNorRemoved) {
  const fs::path config = dir_ / ".openclaw" / "openclaw.json";
  const std::string text = "{\"agents\": {\"entries\": {\"kept\": {\"workspace\": \"" + workspace("kept").string() + "\"}}}}";
  write_file(config, text);
  write_file(workspace("kept") / "notes.md", "mine");
  env_.rpc_wait_secs = 1;
  // The second attempt shows that the first failure did not mark the existing agent as something
  // to clean up. "Kept" must also be recognised as the stored "kept", so ids are compared without
  // regard to case.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = register_openclaw_agent(*client_, "Kept", "n", "i", env_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), agent_exists_text("Kept"));
  }
  EXPECT_EQ(read_file(config), text);
  EXPECT_EQ(read_file(workspace("kept") / "notes.md"), "mine");
  EXPECT_EQ(conn_->read(300ms).kind, FakeGateway::Received::Kind::Ended);  // no create went out
}

TEST_F(AgentGatewayTest, ClearsEverySessionOfTheAgent) {
  auto pending = std::async(std::launch::async, [this] { return clear_agent_sessions(*client_, " helper ", env_); });
  auto list = next_request();
  EXPECT_EQ(list["method"], "sessions.list");
  // The blanks around " helper " are gone, and the first page is asked for from offset 0.
  EXPECT_EQ(list["params"], (json{{"agentId", "helper"}, {"limit", 200}, {"offset", 0}}));
  // The third entry has no key and is skipped, which is why the final count is 2. Three entries
  // are far below the limit of 200, and the next frame expected is a reset, not another page.
  answer(list, {{"sessions", json::array({{{"key", "agent:helper:main"}}, {{"key", "agent:helper:channel-7"}}, {{"x", 1}}})}});
  // Resets go out one at a time in list order; each is answered before the next is read.
  for (const char* key : {"agent:helper:main", "agent:helper:channel-7"}) {
    auto reset = next_request();
    EXPECT_EQ(reset["method"], "sessions.reset");
    EXPECT_EQ(reset["params"], (json{{"agentId", "helper"}, {"key", key}, {"reason", "reset"}}));
    answer(reset, {{"ok", true}, {"key", key}});
  }
  auto result = pending.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(), R"({"reset":2})");

  // One refused reset fails the command after the others were tried.
  pending = std::async(std::launch::async, [this] { return clear_agent_sessions(*client_, "helper", env_); });
  answer(next_request(), {{"sessions", json::array({{{"key", "k1"}}, {{"key", "k2"}}})}});
  // k1 is refused and k2 is still reset. The error then counts one failure and names k1 alone.
  answer(next_request(), nullptr, false);
  answer(next_request(), {{"ok", true}});
  result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "agent helper 有 1 个会话未能重置（k1）");

  // An answer without a list fails.
  pending = std::async(std::launch::async, [this] { return clear_agent_sessions(*client_, "helper", env_); });
  // A well-formed answer without "sessions" must not pass for an agent with no sessions, which
  // would report success with nothing reset.
  answer(next_request(), {{"count", 0}});
  result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法列出 agent helper 的会话：Gateway 未返回会话列表");
}

}  // namespace
