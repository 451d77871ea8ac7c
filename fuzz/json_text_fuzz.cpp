// JSON text from outside: the bounded reader, the strict reader and the pretty writer.
#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "fuzz_contract.hpp"
#include "shell/atomic_write.hpp"

using namespace pelmar;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    auto plain = parse_json_text(text);
    auto ordered = parse_json_text<nlohmann::ordered_json>(text);
    auto strict = parse_strict_json(text);
    fuzz::require(plain.has_value() == ordered.has_value(), "both member orders read the same texts");
    if (text.find('\0') != std::string_view::npos) fuzz::require(!plain, "a NUL byte is refused");
    // Checked one way only: the strict reader may refuse a text that the plain one admits.
    if (strict) fuzz::require(plain && *strict == *plain, "what the strict reader admits, the plain one reads alike");
    if (!plain) {
      // Without a value there is nothing to write back, so a refused text ends here once its error
      // is seen to be non-empty.
      fuzz::require(!plain.error().empty(), "an error says why");
      return;
    }
    // Round trips through both writers.
    fuzz::require(parse_json_text(plain->dump()) == plain, "compact text reads back");
    fuzz::require(parse_json_text(pretty_json(*plain)) == plain, "pretty text reads back");
    // ordered_json keeps members in the order read and json sorts them by name, so the tree is
    // converted before the two are compared.
    fuzz::require(json(*ordered) == *plain, "the ordered tree holds the same value");
  });
  return 0;
}
