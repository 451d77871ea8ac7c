// Text frames from the local gateway: read as the connection task reads them, then routed.
#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "fuzz_contract.hpp"
#include "gateway/gateway_client.hpp"
#include "lib/app_handle.hpp"

using namespace pelmar;

namespace {

class CountingAppHandle : public AppHandle {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    ++events;
    last_event = event;
    last_payload = payload;
  }
  // Runs the work at once, so an event emitted from posted work is counted before the checks
  // below.
  void post_to_main(std::function<void()> work) override { work(); }
  void exit(int) override {}
  void restart() override {}

  int events = 0;
  std::string last_event;
  nlohmann::json last_payload;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    // One client serves all inputs, so the checks must hold whatever state earlier frames left in
    // it.
    static auto client = gateway::GatewayClient::create();
    auto frame = parse_json_text(text);
    if (!frame) return;
    // Made anew for each input, so the event count starts at zero.
    CountingAppHandle app;
    gateway::handle_gateway_message(*frame, app, *client);
    // Holds for any JSON value, not just objects: a bare number or an array is emitted once too.
    fuzz::require(app.events == 1 && app.last_event == "gateway:event", "every frame is emitted once");
    fuzz::require(app.last_payload == *frame, "the event carries the whole frame");
    (void)gateway::rpc_request_frame("id", "m", *frame);
  });
  return 0;
}
