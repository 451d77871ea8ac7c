// Our connect request and requests by id against the real gateway, started from runtime/ with a
// throw-away home that keeps it on 127.0.0.1, and stopped at the end.
#include "common/uuid.hpp"
#include "gateway/gateway_client.hpp"
#include "support/log_capture.hpp"
#include "support/port_lock.hpp"
#include "support/real_gateway.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace pelmar::gateway {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both halves run against one gateway process: first a client with the configured token connects
// and makes a request, then a second client with another token is turned away. A missing runtime
// counts as a failure here, not as a skip.
TEST(RealGateway, AcceptsOurConnectRequestAndAnswersById) {
  ASSERT_TRUE(testing::gateway_runtime_present())
      << "no gateway runtime in " << testing::gateway_runtime_dir() << "; run tools/setup.sh and build";
  // The lock comes before the port check and is the first of these objects declared, so it is
  // released last, after the gateway object below has been destroyed.
  testing::GatewayPortLock lock;
  ASSERT_TRUE(testing::wait_gateway_port(false, 30s)) << "something else holds port 18789";

  testing::TempDir home;
  // A version 4 UUID has 36 characters, four of them hyphens; removing those leaves 32 hex digits.
  std::string token = uuid_v4();
  std::erase(token, '-');
  fs::create_directories(home / ".openclaw");
  testing::write_file(home / ".openclaw" / "openclaw.json", testing::loopback_gateway_config(token).dump(2));
  // The configuration above has to be on disk by now, since this line starts the process that is
  // to use it.
  testing::RunningGateway gateway(home.path(), home.path(), home / "gateway.log");
  ASSERT_GT(gateway.pid(), 0) << gateway.error();

  std::mutex ids_mutex;
  std::vector<std::string> ids;
  GatewayClientOptions options;
  // 120 attempts at intervals of 500 ms give a slow start about a minute.
  options.probe_attempts = 120;
  options.probe_interval = 500ms;
  // Records each id it hands out. The lambda returns a copy, not a reference into the vector, so
  // later growth of ids cannot spoil an id already given. The mutex allows for calls from another
  // thread.
  options.new_request_id = [&] {
    std::lock_guard guard(ids_mutex);
    return ids.emplace_back(uuid_v4());
  };
  auto app = std::make_shared<testing::RecordingAppHandle>();
  auto client = GatewayClient::create(GatewayConfig{.token = token}, options);
  testing::LogCapture logs;
  auto connected = connect_gateway(client, app, std::nullopt, std::nullopt);
  ASSERT_EQ(connected, Result<std::string>("connected")) << (connected ? std::string() : connected.error()) << "\n"
                                                          << testing::read_file(home / "gateway.log");
  // The connect waited for the gateway to be ready: its port opens long before, and a hello
  // sent then is refused as "gateway starting".
  for (const auto& record : logs.records())
    EXPECT_FALSE(record.message.starts_with("Gateway not ready (")) << record.message;
  EXPECT_EQ(get_connection_state(*client), "Authenticated");
  EXPECT_EQ(app->count("gateway:connected"), 1u);

  auto status = gateway_rpc_wait(*client, "channels.status", json{{"channel", "wecom"}}, 8);
  ASSERT_TRUE(status) << status.error();
  std::string request_id;
  {
    std::lock_guard guard(ids_mutex);
    // The newest id is taken to be that of the channels.status request, so no other request may be
    // made between that call and this line.
    request_id = ids.back();
  }
  bool answered = false;
  // The object check comes first because value() throws on JSON that is not an object.
  for (const auto& frame : app->payloads("gateway:event"))
    answered |= frame.is_object() && frame.value("type", "") == "res" && frame.value("id", "") == request_id;
  EXPECT_TRUE(answered) << "no answer carried id " << request_id;
  disconnect_gateway(*client);

  // A wrong token is refused with the gateway's reason, reported twice.
  auto wrong_app = std::make_shared<testing::RecordingAppHandle>();
  // This client shares the options, and with them the callback that refers to ids and its mutex;
  // both must outlive the two clients.
  auto wrong = GatewayClient::create(GatewayConfig{.token = std::string(32, '0')}, options);
  auto refused = connect_gateway(wrong, wrong_app, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Authentication failed: ")) << refused.error();
  EXPECT_NE(refused.error(), "Authentication failed: unknown");
  EXPECT_EQ(wrong_app->payloads("gateway:error"), (std::vector<json>{json(refused.error()), json(refused.error())}));
  EXPECT_EQ(get_connection_state(*wrong), "Error");
}

}  // namespace
}  // namespace pelmar::gateway
