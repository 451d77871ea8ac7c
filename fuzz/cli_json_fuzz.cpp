// The gateway command line's JSON output (`agents list --json`), whole or as the bracketed list
// inside log lines.
#include "agents/agents.hpp"
#include "common/strict_json.hpp"
#include "fuzz_contract.hpp"

using namespace pelmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    auto parsed = agents::parse_cli_json(text);
    if (!parsed) return;
    const auto written = parsed->value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    auto again = parse_json_text<nlohmann::ordered_json>(written);
    fuzz::require(again && *again == parsed->value, "the output read back is the same value");
    if (parsed->mixed) fuzz::require(parsed->value.is_array(), "output mixed with log lines is a list");
  });
  return 0;
}
