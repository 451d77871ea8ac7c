// The configuration commands and the agent chat against the real gateway of the runtime folder,
// with a throw-away gateway home and a local OpenAI-compatible stand-in as its model provider.
// One gateway serves the whole suite: its cold start is slow.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "gateway/agent_chat.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/state_upgrade.hpp"
#include "gateway/supervisor.hpp"
#include "gateway/wecom_plugin.hpp"
#include "gateway_config/config_commands.hpp"
#include "platform/child_process.hpp"
#include "platform/credential_store.hpp"
#include "platform/paths.hpp"
#include "support/http_test_server.hpp"
#include "support/port_lock.hpp"
#include "support/real_gateway.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace pelmar::gateway_config {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::CannedResponse;
using testing::RecordedRequest;

constexpr const char* kToken = "9c1d7e2f4a6b48c0a1b2c3d4e5f60718";
constexpr const char* kFirstKey = "sk-standin-first-0123456789";
constexpr const char* kSecondKey = "sk-standin-second-9876543210";
constexpr const char* kMinimaxKey = "mm-standin-key-0123456789";
constexpr const char* kTavilyKey = "tvly-standin-key-0123456789";
constexpr const char* kAnswer = "替身模型的回答：配置已生效。";
const std::vector<WecomAccount> kWecomAccounts = {
    {"kefu", "客服", "bot-kefu-0001", "secret-kefu-0001", std::nullopt, "openclaw/main"},
    {"sales-2", "销售二组", "bot-sales-0002", "secret-sales-0002", std::nullopt, std::nullopt},
};

fs::path runtime_dir() { return testing::gateway_runtime_dir(); }

// A command's answer or its error, readable in a failure message.
std::string outcome(const Result<std::string>& result) { return result ? *result : "error: " + result.error(); }

json chat_completion(const json& request) {
  return {{"id", "chatcmpl-standin"},
          {"object", "chat.completion"},
          {"created", 1},
          {"model", request.value("model", "")},
          {"choices", json::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", kAnswer}}},
                                    {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 5}, {"total_tokens", 8}}}};
}

// Server-sent events of the same answer, in two pieces, for a gateway that asks for a stream.
std::string chat_stream(const json& request) {
  const std::string text = kAnswer;
  const auto half = text.find("：");
  std::string out;
  auto chunk = [&](json delta, json finish) {
    json event = {{"id", "chatcmpl-standin"},
                  {"object", "chat.completion.chunk"},
                  {"created", 1},
                  {"model", request.value("model", "")},
                  {"choices", json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}};
    out += "data: " + event.dump() + "\n\n";
  };
  chunk({{"role", "assistant"}, {"content", text.substr(0, half)}}, nullptr);
  chunk({{"content", text.substr(half)}}, "stop");
  return out + "data: [DONE]\n\n";
}

// The stand-in provider: chat completions (plain or streamed) and embeddings, 404 for the rest.
CannedResponse stand_in(const RecordedRequest& request) {
  const auto body = json::parse(request.body, nullptr, false);
  if (request.method == "POST" && request.target == "/v1/chat/completions" && body.is_object()) {
    if (body.value("stream", false))
      return {.headers = {{"Content-Type", "text/event-stream"}}, .body = chat_stream(body)};
    return {.headers = {{"Content-Type", "application/json"}}, .body = chat_completion(body).dump()};
  }
  if (request.method == "POST" && request.target == "/v1/embeddings" && body.is_object()) {
    json inputs = body.value("input", json::array());
    if (!inputs.is_array()) inputs = json::array({inputs});
    json data = json::array();
    for (std::size_t i = 0; i < inputs.size(); ++i)
      data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", {0.25, 0.5, 0.75}}});
    return {.headers = {{"Content-Type", "application/json"}},
            .body = json{{"object", "list"}, {"data", data}, {"model", body.value("model", "")}}.dump()};
  }
  return {.status = 404, .reason = "Not Found", .headers = {{"Content-Type", "application/json"}},
          .body = R"({"error":{"message":"not found"}})"};
}

// Chat requests that carried `message` as a user turn.
std::vector<RecordedRequest> chat_requests_with(const testing::HttpTestServer& server, const std::string& message) {
  std::vector<RecordedRequest> found;
  for (const auto& request : server.requests()) {
    if (request.target != "/v1/chat/completions") continue;
    auto body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) continue;
    for (const auto& turn : body["messages"]) {
      if (!turn.is_object() || turn.value("role", "") != "user") continue;
      if (turn.contains("content") && turn["content"].dump().find(message) != std::string::npos) {
        found.push_back(request);
        break;
      }
    }
  }
  return found;
}

// Everything one gateway run of the suite needs, made once.
struct Suite {
  testing::GatewayPortLock lock;
  testing::TempDir dir;
  testing::ScopedEnv openclaw_home{"OPENCLAW_HOME", dir.path().c_str()};
  testing::ScopedEnv home{"HOME", (dir / "user").c_str()};
  testing::HttpTestServer provider{stand_in};
  platform::MemoryCredentialStore secrets;
  std::unique_ptr<testing::RunningGateway> gateway;
  std::string setup_error;

  fs::path config_path() const { return dir / ".openclaw" / "openclaw.json"; }
  fs::path log_path() const { return dir / "gateway.log"; }
  std::string log() const { return testing::read_file(log_path()); }
  json config() const { return json::parse(testing::read_file(config_path()), nullptr, false); }
};

Suite* suite = nullptr;

class RealGatewayConfig : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    const auto waited = std::chrono::steady_clock::now();
    suite = new Suite;  // takes the port lock, which other build trees' gateway tests may hold
    std::printf("port lock after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - waited).count());
    platform::PathOverrides overrides;
    overrides.profile = suite->dir / "user";
    overrides.executable_dir = runtime_dir().parent_path();  // the build's runtime/, WeCom plugin included
    platform::set_path_overrides(overrides);
    fs::create_directories(suite->dir / "user");
    fs::create_directories(suite->dir / ".openclaw");
    if (!testing::gateway_runtime_present()) {
      suite->setup_error = "no gateway runtime in " + runtime_dir().string() + "; run tools/setup.sh and build";
      return;
    }
    // What the gateway needs besides our commands' members: the test home's settings and the
    // chat endpoint.
    json base = testing::loopback_gateway_config(kToken);
    base["gateway"]["http"] = {{"endpoints", {{"chatCompletions", {{"enabled", true}}}}}};
    testing::write_file(suite->config_path(), base.dump(2));
    // Written before the gateway runs: the reload request goes nowhere, the cold start reads it.
    auto offline = gateway::GatewayClient::create();
    auto provider = configure_ai_provider(*offline, "openai", kFirstKey, suite->provider.url("/v1"));
    auto search = configure_web_search(*offline, std::string(kMinimaxKey), std::string(kTavilyKey));
    if (!provider || !search) {
      suite->setup_error = "configuring failed: " + (provider ? search.error() : provider.error());
      return;
    }
    if (!testing::wait_gateway_port(false, 120s)) {
      suite->setup_error = "port 18789 stays taken";
      return;
    }
    const auto started = std::chrono::steady_clock::now();
    suite->gateway = std::make_unique<testing::RunningGateway>(suite->dir.path(), suite->dir / "user", suite->log_path());
    if (std::string why; !suite->gateway->wait_listening(240s, &why)) {
      suite->setup_error = "gateway never listened:\n" + why;
      return;
    }
    std::printf("gateway listened after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }

  static void TearDownTestSuite() {
    const bool ran = suite->gateway != nullptr;
    suite->gateway.reset();
    // Checked while the port lock is still held.
    if (ran) {
      EXPECT_TRUE(testing::wait_gateway_port(false, 1s)) << "port 18789 still taken after the gateway was stopped";
    }
    platform::set_path_overrides({});
    delete suite;
    suite = nullptr;
  }

 protected:
  void SetUp() override { ASSERT_EQ(suite->setup_error, ""); }

  void TearDown() override {
    if (client_) gateway::disconnect_gateway(*client_);
  }

  // A fresh client through the whole handshake.
  std::shared_ptr<gateway::GatewayClient> connect() {
    gateway::GatewayClientOptions options;
    options.probe_attempts = 240;
    options.probe_interval = 500ms;
    options.new_request_id = [this] {
      std::lock_guard guard(ids_mutex_);
      return ids_.emplace_back(fmt::format("cfg-real-{}", ids_.size() + 1));
    };
    auto client = gateway::GatewayClient::create(gateway::GatewayConfig{.token = kToken}, options);
    auto connected = gateway::connect_gateway(client, app_, "ws://127.0.0.1:18789", std::string(kToken));
    EXPECT_EQ(outcome(connected), "connected") << log_tail();
    EXPECT_EQ(gateway::get_connection_state(*client), "Authenticated");
    return client;
  }

  std::string last_request_id() {
    std::lock_guard guard(ids_mutex_);
    return ids_.empty() ? "" : ids_.back();
  }

  // The gateway's answer frame to the request with this id, as the client emitted it.
  json answer_frame(const std::string& id, std::chrono::seconds limit = 10s) const {
    for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(100ms)) {
      for (const auto& frame : app_->payloads("gateway:event"))
        if (frame.is_object() && frame.value("type", "") == "res" && frame.value("id", "") == id) return frame;
      if (std::chrono::steady_clock::now() >= end) return nullptr;
    }
  }

  static std::string log_tail() {
    auto log = suite->log();
    return log.size() > 6000 ? log.substr(log.size() - 6000) : log;
  }

  // What the gateway's own validator says of the configuration file of a gateway home.
  static json validate_config(const fs::path& home = suite->dir.path()) {
    auto env = testing::offline_gateway_env();
    env["OPENCLAW_HOME"] = home.string();
    env["HOME"] = home.string();
    auto ran = platform::run_child({
        .argv = {(runtime_dir() / "node" / "bin" / "node").string(),
                 (runtime_dir() / "openclaw" / "openclaw.mjs").string(), "config", "validate", "--json"},
        .env = env,
        .cwd = home,
        .timeout = std::chrono::minutes(4),
    });
    if (!ran) return {{"ran", ran.error()}};
    auto out = ran->stdout_bytes;
    auto brace = out.find('{');
    auto parsed = brace == std::string::npos ? json() : json::parse(out.substr(brace), nullptr, false);
    return parsed.is_object() ? parsed : json{{"stdout", ran->stdout_bytes}, {"stderr", ran->stderr_bytes}};
  }

  static std::vector<std::string> warning_paths(const json& validation) {
    std::vector<std::string> paths;
    if (validation.contains("warnings") && validation["warnings"].is_array())
      for (const auto& warning : validation["warnings"]) paths.push_back(warning.value("path", ""));
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // Waits until the gateway log, past `offset` bytes, holds `text`.
  static bool log_shows(std::size_t offset, const std::string& text, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      auto log = suite->log();
      if (log.size() > offset && log.find(text, offset) != std::string::npos) return true;
      std::this_thread::sleep_for(250ms);
    }
    return false;
  }

  // get_wecom_status until its answer passes `done` (the channel's plugin loads and its accounts
  // start a while after the file changes); the last answer when it never does.
  json wecom_status_until(const std::function<bool(const json&)>& done, std::chrono::seconds limit = 120s) {
    json last;
    for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(1s)) {
      auto status = get_wecom_status(*client_);
      last = status ? *status : json(status.error());
      if (done(last) || std::chrono::steady_clock::now() >= end) return last;
    }
  }

  // The status lists each saved account by id and name, configured and enabled, without its secret.
  static void expect_saved_accounts(const json& status) {
    ASSERT_TRUE(status.is_object()) << status.dump();
    EXPECT_EQ(status["channelOrder"], json::array({"wecom"})) << status.dump();
    std::map<std::string, json> by_id;
    for (const auto& account : status["channelAccounts"]["wecom"]) by_id[account.value("accountId", "")] = account;
    ASSERT_EQ(by_id.size(), kWecomAccounts.size()) << status.dump();
    for (const auto& saved : kWecomAccounts) {
      SCOPED_TRACE(saved.account_id);
      const auto& seen = by_id[saved.account_id];
      EXPECT_EQ(seen.value("name", ""), saved.name);
      EXPECT_EQ(seen.value("configured", false), true);
      EXPECT_EQ(seen.value("enabled", false), true);
      EXPECT_EQ(status.dump().find(saved.secret), std::string::npos);
    }
  }

  std::shared_ptr<testing::RecordingAppHandle> app_ = std::make_shared<testing::RecordingAppHandle>();
  std::shared_ptr<gateway::GatewayClient> client_;
  std::mutex ids_mutex_;
  std::vector<std::string> ids_;
};

TEST_F(RealGatewayConfig, StartsWithTheWrittenConfigurationAndAcceptsTheHandshake) {
  const json written = suite->config();
  ASSERT_TRUE(written.is_object()) << testing::read_file(suite->config_path());
  EXPECT_EQ(written["models"]["providers"]["openai"]["baseUrl"], suite->provider.url("/v1"));
  EXPECT_EQ(written["agents"]["defaults"]["model"]["primary"], "openai/gpt-5.5");
  EXPECT_EQ(written["tools"]["web"]["search"]["provider"], "minimax");
  EXPECT_EQ(written["gateway"]["http"]["endpoints"]["chatCompletions"]["enabled"], true);

  client_ = connect();
  ASSERT_TRUE(client_);

  // The gateway took our primary model and our web search provider.
  const auto log = suite->log();
  EXPECT_NE(log.find("agent model: openai/gpt-5.5"), std::string::npos) << log_tail();
  EXPECT_NE(log.find("minimax web search provider selected"), std::string::npos) << log_tail();
  EXPECT_EQ(log.find("Invalid config"), std::string::npos) << log_tail();

  // Its validator accepts the file; the one warning is the Tavily entry, whose plugin is not
  // part of the runtime (the gateway ignores it).
  const auto validation = validate_config();
  EXPECT_EQ(validation.value("valid", false), true) << validation.dump(2);
  EXPECT_EQ(warning_paths(validation), std::vector<std::string>{"plugins.entries.tavily"}) << validation.dump(2);
}

TEST_F(RealGatewayConfig, ReloadsWhatTheCommandsWriteWhileRunning) {
  client_ = connect();
  ASSERT_TRUE(client_);
  const auto offset = suite->log().size();

  // This gateway has no reload request ("config.reload" is an unknown method to it): the
  // commands ask it nothing, and its file watcher does the reload.
  const auto probe = gateway::gateway_rpc_wait(*client_, "config.reload", json::object(), 8);
  ASSERT_TRUE(probe) << probe.error();
  const auto probe_answer = answer_frame(last_request_id());
  EXPECT_EQ(probe_answer.value("ok", true), false) << probe_answer.dump();
  EXPECT_EQ(probe_answer["error"].value("message", ""), "unknown method: config.reload") << probe_answer.dump();
  const auto requests_before = last_request_id();
  ASSERT_EQ(outcome(configure_ai_provider(*client_, "openai", kSecondKey, suite->provider.url("/v1"))), "ok");
  EXPECT_EQ(last_request_id(), requests_before) << "a configuration command sent a request";
  ASSERT_EQ(outcome(configure_web_search(*client_, std::string(""), std::nullopt)), "ok");
  EXPECT_EQ(suite->config()["tools"]["web"]["search"]["provider"], "tavily");

  EXPECT_TRUE(log_shows(offset, "config hot reload applied", 120s)) << suite->log().substr(offset);
  const auto reload_log = suite->log().substr(offset);
  EXPECT_EQ(reload_log.find("config reload skipped"), std::string::npos) << reload_log;

  // Still accepting, and the reloaded key is the one the provider sees.
  gateway::disconnect_gateway(*client_);
  client_ = connect();
  ASSERT_TRUE(client_);
  auto reply = gateway::chat_with_agent("main", "重载之后的问题");
  ASSERT_TRUE(reply) << reply.error() << "\n" << suite->log().substr(offset);
  EXPECT_EQ(*reply, kAnswer);
  auto seen = chat_requests_with(suite->provider, "重载之后的问题");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().header("Authorization"), "Bearer " + std::string(kSecondKey));

  // Tavily as the active provider is unavailable in this runtime: a warning, still valid.
  const auto validation = validate_config();
  EXPECT_EQ(validation.value("valid", false), true) << validation.dump(2);
  EXPECT_EQ(warning_paths(validation), (std::vector<std::string>{"plugins.entries.tavily", "tools.web.search.provider"}))
      << validation.dump(2);
}

TEST_F(RealGatewayConfig, EveryProviderEntryPassesTheGatewaysValidator) {
  // Each preset and a provider outside the catalog, one after the other into one file: the
  // file ends with every kind of entry (the earlier ones with emptied keys).
  testing::TempDir home;
  testing::ScopedEnv other_home("OPENCLAW_HOME", home.path().c_str());
  auto offline = gateway::GatewayClient::create();
  for (const std::string provider : {"my-llm", "qwen", "zhipu", "openai", "minimax", "deepseek", "moonshot", "anthropic"}) {
    SCOPED_TRACE(provider);
    const auto base_url = provider == "my-llm" ? std::optional<std::string>("https://llm.example.com/v1") : std::nullopt;
    ASSERT_EQ(outcome(configure_ai_provider(*offline, provider, "sk-validator-0123456789", base_url)), "ok");
  }
  const json written = json::parse(testing::read_file(home / ".openclaw" / "openclaw.json"));
  ASSERT_EQ(written["models"]["providers"].size(), 8u) << written.dump(2);
  EXPECT_EQ(written["models"]["providers"]["anthropic"]["authHeader"], true);
  EXPECT_EQ(written["agents"]["defaults"]["model"]["primary"], "anthropic/claude-sonnet-5");

  const auto validation = validate_config(home.path());
  EXPECT_EQ(validation.value("valid", false), true) << validation.dump(2);
  EXPECT_EQ(warning_paths(validation), std::vector<std::string>{}) << validation.dump(2);
}

TEST_F(RealGatewayConfig, WecomAccountsReachTheRunningGatewayAndItsNextStart) {
  // The gateway runs without the WeCom channel, as before a user's first save.
  client_ = connect();
  ASSERT_TRUE(client_);
  auto status = get_wecom_status(*client_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, json(nullptr)) << "the channel should be unknown before the first save";

  // The first save, with no account yet, points the running gateway at the plugin; the gateway
  // takes the file (a disabled channel stays unknown to its status).
  auto offset = suite->log().size();
  ASSERT_EQ(outcome(save_wecom_accounts(*client_, suite->secrets, {})), "ok");
  EXPECT_EQ(suite->config()["plugins"]["load"]["paths"], json::array({gateway::wecom_plugin_dir(runtime_dir()).string()}));
  EXPECT_TRUE(log_shows(offset, "config hot reload applied", 120s)) << suite->log().substr(offset);
  EXPECT_EQ(suite->log().find("config reload skipped", offset), std::string::npos) << suite->log().substr(offset);
  EXPECT_EQ(suite->log().find("nvalid config", offset), std::string::npos) << suite->log().substr(offset);

  // The plugin's server address, a closed local port: the channel starts and fails to connect
  // without leaving the machine. save_wecom_accounts keeps the members it does not own.
  ASSERT_TRUE(gateway::edit_openclaw_config([](gateway::OpenclawConfigRead& read) -> Result<bool> {
    read.document["channels"]["wecom"]["websocketUrl"] = "ws://127.0.0.1:9";
    return true;
  }));
  offset = suite->log().size();
  ASSERT_EQ(outcome(save_wecom_accounts(*client_, suite->secrets, kWecomAccounts)), "ok");
  EXPECT_TRUE(log_shows(offset, "starting wecom[kefu]", 120s)) << suite->log().substr(offset);
  EXPECT_TRUE(log_shows(offset, "starting wecom[sales-2]", 120s)) << suite->log().substr(offset);
  const auto lists_saved_accounts = [](const json& s) {
    return s.is_object() && s["channelAccounts"]["wecom"].is_array() && s["channelAccounts"]["wecom"].size() == 2;
  };
  json answer = wecom_status_until(lists_saved_accounts);
  std::printf("get_wecom_status: %s\n", answer.dump().c_str());
  expect_saved_accounts(answer);
  const auto validation = validate_config();
  EXPECT_EQ(validation.value("valid", false), true) << validation.dump(2);

  // The next start of the gateway reads the same file and starts the channel again.
  gateway::disconnect_gateway(*client_);
  client_.reset();
  suite->gateway.reset();
  ASSERT_TRUE(testing::wait_gateway_port(false, 30s));
  offset = suite->log().size();
  suite->gateway = std::make_unique<testing::RunningGateway>(suite->dir.path(), suite->dir / "user", suite->log_path());
  std::string why;
  ASSERT_TRUE(suite->gateway->wait_listening(240s, &why)) << why;
  EXPECT_EQ(suite->log().find("Invalid config", offset), std::string::npos) << suite->log().substr(offset);
  client_ = connect();
  ASSERT_TRUE(client_);
  EXPECT_TRUE(log_shows(offset, "starting wecom[kefu]", 180s)) << suite->log().substr(offset);
  answer = wecom_status_until(lists_saved_accounts);
  std::printf("get_wecom_status after a restart: %s\n", answer.dump().c_str());
  expect_saved_accounts(answer);
}

TEST_F(RealGatewayConfig, EveryWecomAndStartUpShapePassesTheGatewaysValidator) {
  // One gateway home through the edits in the order a user meets them: a provider, the start-up
  // defaults and the one-time upgrade over a file an older version left, then WeCom with one,
  // several and no accounts. After each, the gateway's own validator judges the file.
  testing::TempDir home;
  testing::ScopedEnv other_home("OPENCLAW_HOME", home.path().c_str());
  const fs::path config = home / ".openclaw" / "openclaw.json";
  auto offline = gateway::GatewayClient::create();
  platform::MemoryCredentialStore secrets;
  fs::create_directories(home / ".openclaw" / "agents" / "sales" / "agent");

  const auto start_up = [&] {
    ASSERT_EQ(outcome(configure_ai_provider(*offline, "deepseek", "sk-validator-0123456789", std::nullopt)), "ok");
    json doc = json::parse(testing::read_file(config));
    doc["meta"] = {{"lastTouchedAt", "2026-01-01T00:00:00Z"}, {"lastTouchedVersion", "2026.1.1"}};
    doc["agents"]["defaults"]["compaction"] = {{"reserveTokensFloor", 4000}};
    doc["agents"]["list"] = json::array({{{"id", "main"}}});
    doc["tools"] = {{"web", {{"search", {{"enabled", false}}}}}};
    testing::write_file(config, doc.dump(2));
    gateway::ensure_exec_full_access();
    gateway::ensure_compaction_defaults();
    // A node that fails at once: the file then holds the upgrade's own edits, not the repair's.
    gateway::ensure_openclaw_v81_upgrade("/bin/false", gateway::gateway_entry_script(runtime_dir()));
    const json written = json::parse(testing::read_file(config));
    ASSERT_EQ(written["tools"]["exec"]["mode"], "full") << written.dump(2);
    ASSERT_EQ(written["agents"]["defaults"]["compaction"]["mode"], "safeguard") << written.dump(2);
    ASSERT_EQ(written["agents"]["ownership"], "explicit") << written.dump(2);
    ASSERT_TRUE(written["agents"]["entries"].contains("sales")) << written.dump(2);
    ASSERT_FALSE(written.contains("meta")) << written.dump(2);
  };
  const auto save = [&](std::vector<WecomAccount> accounts) {
    return [&, accounts] { ASSERT_EQ(outcome(save_wecom_accounts(*offline, secrets, accounts)), "ok"); };
  };
  struct Shape {
    const char* name;
    std::function<void()> write;
  };
  const Shape shapes[] = {
      {"start-up defaults and the one-time upgrade", start_up},
      {"one WeCom account", save({{"kefu", "客服", "bot-1", "secret-1", std::nullopt, "openclaw/main"}})},
      {"several WeCom accounts", save({{"kefu", "客服", "bot-1", "secret-1", "bot-a", "openclaw/main"},
                                      {"sales", "销售", "bot-2", "secret-2", std::nullopt, "openclaw-sales"},
                                      {"u3", "未绑定", "bot-3", "secret-3", std::nullopt, std::nullopt}})},
      {"no WeCom account", save({})},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    shape.write();
    if (HasFatalFailure()) return;
    const auto validation = validate_config(home.path());
    EXPECT_EQ(validation.value("valid", false), true) << validation.dump(2) << "\n" << testing::read_file(config);
    EXPECT_EQ(warning_paths(validation), std::vector<std::string>{}) << validation.dump(2);
  }
  const json last = json::parse(testing::read_file(config));
  EXPECT_EQ(last["channels"]["wecom"]["enabled"], false);
  EXPECT_EQ(last["channels"]["wecom"]["accounts"].size(), 3u);
  EXPECT_EQ(last["bindings"], json::array());
}

TEST_F(RealGatewayConfig, ChatWithAgentAnswersWithTheProvidersText) {
  auto reply = gateway::chat_with_agent("main", "你好，请回答");
  ASSERT_TRUE(reply) << reply.error() << "\n" << log_tail();
  EXPECT_EQ(*reply, kAnswer);
  // The gateway called the stand-in with the configured model and the key in the file. It may
  // also send requests of its own with the message (a title summary, under another model).
  auto seen = chat_requests_with(suite->provider, "你好，请回答");
  ASSERT_FALSE(seen.empty());
  std::vector<std::string> models;
  for (const auto& request : seen) models.push_back(json::parse(request.body).value("model", ""));
  EXPECT_NE(std::find(models.begin(), models.end(), "gpt-5.5"), models.end()) << ::testing::PrintToString(models);
  const std::string key = suite->config()["models"]["providers"]["openai"]["apiKey"];
  for (const auto& request : seen) EXPECT_EQ(request.header("Authorization"), "Bearer " + key);
}

TEST_F(RealGatewayConfig, ChatWithAgentWithoutTheGatewaysTokenIsRefused) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
  };
  const Case cases[] = {{"wrong token", std::string(32, 'f')}, {"no token", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Our side reads its token from another home; the gateway keeps its own.
    testing::TempDir elsewhere;
    testing::ScopedEnv other_home("OPENCLAW_HOME", elsewhere.path().c_str());
    json config = {{"gateway", {{"mode", "local"}}}};
    if (c.token) config["gateway"]["auth"] = {{"mode", "token"}, {"token", *c.token}};
    fs::create_directories(elsewhere / ".openclaw");
    testing::write_file(elsewhere / ".openclaw" / "openclaw.json", config.dump());
    auto reply = gateway::chat_with_agent("main", "不该送达的问题");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), R"(Gateway 错误: 401 Unauthorized - {"error":{"message":"Unauthorized","type":"unauthorized"}})");
    EXPECT_TRUE(chat_requests_with(suite->provider, "不该送达的问题").empty());
  }
}

}  // namespace
}  // namespace pelmar::gateway_config
