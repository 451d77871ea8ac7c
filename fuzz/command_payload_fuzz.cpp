// The payload text of a command from the page, its repeated members and the proxy request reader.
#include <nlohmann/json.hpp>

#include "fuzz_contract.hpp"
#include "lib/command_registry.hpp"
#include "shell/pelmar_fetch.hpp"

using namespace pelmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    auto payload = parse_command_payload(text);
    if (!payload) return;
    const auto& repeated = payload->duplicate_keys;
    // Linear notes: no more holders or members than the text has bytes.
    fuzz::require(repeated.holders.size() <= text.size() && repeated.members.size() <= text.size(),
                  "repeated members are noted in space linear in the text");
    for (const auto& member : repeated.members)
      fuzz::require(member.holder < repeated.holders.size(), "every repeated member has its holder");
    for (const auto& holder : repeated.holders)
      fuzz::require(holder.parent < repeated.holders.size(), "every holder has its parent");
    const auto& value = std::get<nlohmann::json>(payload->value);
    if (value.is_object() && value.contains("req"))
      (void)read_pelmar_http_request(value["req"], repeated.names_inside("req"));
    if (text.size() < 4096) (void)repeated.pointers();
  });
  return 0;
}
