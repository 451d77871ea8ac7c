// The HTTP plugin's Base64: strict reading of the page's "data" and the writer of bodies.
#include "fuzz_contract.hpp"
#include "shell/http_plugin.hpp"

using namespace pelmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    fuzz::require(base64_decode(base64_encode(text)) == std::string(text), "bytes round-trip");
    auto decoded = base64_decode(text);
    if (!decoded) return;
    fuzz::require(text.size() % 4 == 0, "only whole groups of four are Base64");
    // "TQ==" has one group, so 3 - 2 = 1 byte; "TWE=" gives 3 - 1 = 2; empty text gives 0.
    fuzz::require(decoded->size() == text.size() / 4 * 3 - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0),
                  "three bytes per group, less the padding");
    const auto padding = text.find('=');
    // find gives the first '=', so in eight characters it may stand only at index 6 or 7.
    fuzz::require(padding == std::string_view::npos || padding + 2 >= text.size(), "padding only at the end");
    // Compares the bytes, not the text they were first read from.
    fuzz::require(base64_decode(base64_encode(*decoded)) == decoded, "decoded bytes round-trip");
  });
  return 0;
}
