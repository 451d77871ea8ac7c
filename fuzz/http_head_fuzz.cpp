// Response heads as curl hands them over: one call per line.
#include <algorithm>

#include "fuzz_contract.hpp"
#include "shell/http_client.hpp"

using namespace pelmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    http::ResponseHead head;
    // Ends because each line taken holds at least one character: a line break or the rest of the
    // text.
    while (!text.empty()) {
      const auto end = text.find('\n');
      // The line break stays on the line: "a\nb" is handed over as "a\n" and then "b".
      const auto line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
      text.remove_prefix(line.size());
      const std::size_t before = head.headers.size();
      const auto kind = http::read_head_line(head, line);
      fuzz::require(head.status >= 0 && head.status <= 999, "a status has at most three digits");
      // One response can bring several heads, such as an interim 100 before the final one, and
      // headers of the earlier must not leak into the later.
      if (kind == http::HeadLine::Status) fuzz::require(head.headers.empty(), "a status line starts a new head");
      // A line may also leave the count as it was, hence at most.
      if (kind == http::HeadLine::Header) fuzz::require(head.headers.size() <= before + 1, "a line adds one header at most");
      if (kind == http::HeadLine::End) fuzz::require(head.headers.size() == before, "the empty line adds nothing");
    }
    // Only the headers gathered since the last status line are left to check here.
    for (const auto& [name, value] : head.headers) {
      fuzz::require(name.find(':') == std::string::npos, "a header name holds no colon");
      fuzz::require(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos,
                    "line breaks stay out of names and values");
    }
    (void)http::reason_phrase(head.status);
  });
  return 0;
}
