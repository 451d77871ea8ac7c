// The gateway's `config validate` output (log lines, then a JSON answer) read into one line of
// issues, as the start-up failure text shows them.
#include "common/utf8.hpp"
#include "fuzz_contract.hpp"
#include "gateway/supervisor.hpp"

using namespace pelmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    const auto issues = gateway::config_issues_text(text);
    if (issues.empty()) return;
    fuzz::require(text.find('{') != std::string_view::npos && text.find("issues") != std::string_view::npos,
                  "issues come from an answer that lists them");
    fuzz::require(is_valid_utf8(issues), "the issues are text");
    fuzz::require(issues.size() <= 2 * text.size(), "the line is no longer than the answer");
  });
  return 0;
}
