// openclaw.json: the gateway configuration's reader, its writer's text and the member helpers.
#include <nlohmann/json.hpp>

#include "fuzz_contract.hpp"
#include "gateway/openclaw_config.hpp"
#include "shell/atomic_write.hpp"

using namespace pelmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    auto document = gateway::parse_openclaw_json(text);
    if (!document) return;
    auto again = gateway::parse_openclaw_json(pretty_json(*document));
    fuzz::require(again && *again == *document, "the saved text reads back as the same document");
    (void)gateway::find_member(*document, {"gateway", "auth", "token"});
    (void)gateway::find_member(*document, {"channels", "wecom", "accounts"});
    if (document->is_object()) {
      auto edited = *document;
      auto& auth = gateway::ensure_object_member(gateway::ensure_object_member(edited, "gateway"), "auth");
      auth["mode"] = "token";
      fuzz::require(gateway::find_member(edited, {"gateway", "auth", "mode"}) != nullptr, "the edit is found again");
    }
  });
  return 0;
}
