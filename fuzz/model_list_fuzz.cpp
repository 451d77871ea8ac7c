// An AI provider's `/models` answer: the first listed model id, if it gives one.
#include "common/strict_json.hpp"
#include "fuzz_contract.hpp"
#include "gateway_config/connection_test.hpp"

using namespace pelmar;

// Runs the lookup on the raw input and, when it yields an id, parses the same text again to find
// that id in the top-level data array.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    const auto model = gateway_config::first_listed_model_in(text);
    if (!model) return;
    fuzz::require(!model->empty(), "a listed model has an id");
    auto answer = parse_json_text(text);
    fuzz::require(answer && answer->is_object() && (*answer)["data"].is_array(), "the id comes from a list");
    // Only membership is checked, not position: an id taken from a later entry would pass too.
    bool listed = false;
    for (const auto& entry : (*answer)["data"])
      if (entry.is_object() && entry.contains("id") && entry["id"] == *model) listed = true;
    fuzz::require(listed, "the id is one of the list");
  });
  return 0;
}
