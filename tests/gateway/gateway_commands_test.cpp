// The gateway commands as the page reaches them through the registry.
#include "gateway/gateway_commands.hpp"
#include "lib/command_registry.hpp"
#include "support/command_call.hpp"
#include "support/fake_gateway.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <future>

namespace pelmar::gateway {
namespace {

using nlohmann::json;

using testing::InlineExecutor;

// Calls the gateway commands by name with JSON text, as the page does, and compares their results.
// The fixture binds one client and one recording app handle into the services, then builds the
// registry over them, so the commands of a test share one connection state. The main test walks
// that state from disconnected through a handshake played by the fake gateway and back again. The
// other test leaves the registry out and checks the default configuration and the options of the
// managed client.
class GatewayCommandsTest : public ::testing::Test {
 protected:
  GatewayCommandsTest() {
    GatewayClientOptions options;
    // Readiness is looked up on the fake's port, while the configured URL names port 1, so a
    // connect reaches the fake only when its arguments carry the fake's URL.
    options.probe_port = server.port();
    options.ensure_gateway_running = [] {};
    client = GatewayClient::create(GatewayConfig{.url = "ws://127.0.0.1:1", .token = "t"}, options);
    bind_gateway_commands(services, client, app);
    // The registry is optional so that it can be built here, after the services are bound, instead
    // of before the constructor body.
    registry.emplace(services, executor, "1.4.0");
  }
  // Runs before the members are destroyed, so a test that stops early at an ASSERT still
  // disconnects while the fake is alive.
  ~GatewayCommandsTest() override { disconnect_gateway(*client); }

  CommandResult call(const std::string& name, const char* payload) {
    return testing::call_command(*registry, name, payload);
  }

  testing::FakeGateway server;
  std::shared_ptr<testing::RecordingAppHandle> app = std::make_shared<testing::RecordingAppHandle>();
  GatewayClientPtr client;
  Services services;
  InlineExecutor executor;
  std::optional<CommandRegistry> registry;
};

TEST_F(GatewayCommandsTest, CommandsAnswerThroughTheRegistry) {
  EXPECT_EQ(call("get_connection_state", "{}"), CommandResult(CommandValue("Disconnected")));
  EXPECT_EQ(call("get_gateway_diag", "{}")->dump(), R"({"lastError":null,"state":"Disconnected"})");
  EXPECT_EQ(call("gateway_rpc", R"({"method":"m","params":{}})"), CommandResult(fail("not connected")));
  EXPECT_EQ(call("get_channels", "{}"), CommandResult(fail("not connected")));
  EXPECT_EQ(call("send_message", R"({"channel":"c","content":"x"})"), CommandResult(fail("not connected")));

  const std::string args = R"({"url":")" + server.url() + R"(","token":" fresh "})";
  // The call returns only after the handshake, which this thread has to answer, so it needs a
  // thread of its own.
  auto connecting = std::async(std::launch::async, [&] { return call("connect_gateway", args.c_str()); });
  auto connection = server.accept();
  ASSERT_TRUE(connection);
  auto request = json::parse(connection->accept_handshake());
  // The argument's token replaces the configured "t" and loses its surrounding spaces.
  EXPECT_EQ(request["params"]["auth"]["token"], "fresh");
  EXPECT_EQ(connecting.get(), CommandResult(CommandValue("connected")));
  EXPECT_EQ(call("connect_gateway", "{}"), CommandResult(CommandValue("already connected")));
  EXPECT_EQ(call("get_gateway_diag", "{}")->dump(), R"({"lastError":null,"state":"Authenticated"})");

  // The fake never replies to this request: the result reports only that it was sent, with the id
  // that the frame below must carry. Keys are sorted when dumped, so b, a goes out as a, b.
  auto sent = call("gateway_rpc", R"({"method":"chat.send","params":{"b":1,"a":2}})");
  ASSERT_TRUE(sent);
  ASSERT_TRUE((*sent)["id"].is_string());
  EXPECT_EQ(sent->dump(), R"({"id":")" + (*sent)["id"].get<std::string>() + R"(","sent":true})");
  EXPECT_EQ(connection->read().data,
            R"({"id":")" + (*sent)["id"].get<std::string>() + R"(","method":"chat.send","params":{"a":2,"b":1},"type":"req"})");

  EXPECT_EQ(call("disconnect_gateway", "{}"), CommandResult(CommandValue("disconnected")));
  EXPECT_EQ(call("get_connection_state", "{}"), CommandResult(CommandValue("Disconnected")));
}

TEST(DefaultGatewayConfig, ReadsTheTokenOfOpenclawJson) {
  testing::TempDir home;
  testing::ScopedEnv env("OPENCLAW_HOME", home.path().c_str());
  // With no file yet, the token is empty and reading the configuration does not fail.
  EXPECT_EQ(default_gateway_config().token, "");
  std::filesystem::create_directories(home / ".openclaw");
  testing::write_file(home / ".openclaw" / "openclaw.json", R"({"gateway":{"auth":{"token":"abc123"}}})");
  GatewayConfig config = default_gateway_config();
  EXPECT_EQ(config.url, "ws://127.0.0.1:18789");
  EXPECT_EQ(config.token, "abc123");
  EXPECT_EQ(config.locale, "zh-CN");

  auto client = manage_gateway_client();
  EXPECT_EQ(client->config.get().token, "abc123");
  EXPECT_EQ(get_connection_state(*client), "Disconnected");
  // These casts check that each hook is set without calling it.
  EXPECT_TRUE(static_cast<bool>(client->options().ensure_gateway_running));
  EXPECT_TRUE(static_cast<bool>(client->options().check_gateway_start));
  EXPECT_TRUE(static_cast<bool>(client->options().gateway_serving));
  EXPECT_TRUE(static_cast<bool>(client->options().read_gateway_token));
  EXPECT_TRUE(static_cast<bool>(client->options().restart_gateway_unless_serving));
  EXPECT_EQ(client->options().probe_port, 18789);
  EXPECT_EQ(client->options().probe_attempts, 181);
}

}  // namespace
}  // namespace pelmar::gateway
