// Permission patterns: a label or URL glob ("*" for any run) against a plain reference matcher,
// and a URL scope of such patterns. Input: the pattern, a line break, the text.
#include <nlohmann/json.hpp>

#include <vector>

#include "fuzz_contract.hpp"
#include "lib/permissions.hpp"

using namespace pelmar;

namespace {

// Dynamic programming over pattern and text: the meaning of "*" written out the slow way.
bool reference_match(std::string_view pattern, std::string_view text) {
  std::vector<bool> row(text.size() + 1, false), next(text.size() + 1);
  row[0] = true;
  for (char p : pattern) {
    next.assign(text.size() + 1, false);
    if (p == '*') {
      bool any = false;
      for (std::size_t j = 0; j <= text.size(); ++j) next[j] = any = any || row[j];
    } else {
      for (std::size_t j = 1; j <= text.size(); ++j) next[j] = row[j - 1] && text[j - 1] == p;
    }
    row.swap(next);
  }
  return row[text.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    const auto cut = input.find('\n');
    const auto pattern = input.substr(0, cut);
    const auto text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    GlobPattern glob(pattern);
    fuzz::require(glob.matches(text) == reference_match(pattern, text), "the glob matches as the reference does");
    ResolvedScope scope;
    scope.allow.push_back(nlohmann::json::object({{"url", std::string(pattern)}}));
    scope.deny.push_back(nlohmann::json(std::string(text)));
    (void)scope_admits(scope, text);
  });
  return 0;
}
