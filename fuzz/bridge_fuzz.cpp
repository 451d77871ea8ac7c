// One message from the page through the bridge: its request text, the payload of plugin
// commands (events), and the payload handed to the application's commands.
#include <nlohmann/json.hpp>

#include "fuzz_contract.hpp"
#include "lib/command_registry.hpp"
#include "platform/bridge.hpp"

using pelmar::parse_command_payload;
namespace fuzz = pelmar::fuzz;
namespace platform = pelmar::platform;
using platform::Bridge;
using platform::Caller;
using platform::EventHub;
using platform::Resolver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    static EventHub hub;
    static std::size_t delivered = 0;
    static Bridge bridge = [] {
      Bridge made(nullptr, [](platform::CommandRequest& request) {
        if (request.command != "get_app_version") return false;
        auto payload = parse_command_payload(request.payload_text);
        if (!payload) {
          request.resolver.reject(payload.error());
        } else {
          request.resolver.resolve("1.4.0");
        }
        return true;
      });
      hub.add_plugin_commands(made, [](std::string script) { delivered += script.size() > 0; });
      return made;
    }();
    int answers = 0;
    std::string reply;
    {
      Resolver resolver([&](bool ok, Resolver::Value value) {
        ++answers;
        reply = platform::reply_text(ok, value);
      });
      bridge.handle(text, Caller{"main", "main", "pelmar://localhost/", true}, resolver);
    }
    fuzz::require(answers == 1, "every message is answered exactly once");
    fuzz::require(nlohmann::json::accept(reply), "the reply is JSON text");
    // Keep the listener table small across runs.
    if (hub.listener_count("fuzz") > 64) hub = EventHub();
  });
  return 0;
}
