// PELMAR_CHAT_BASE_URL as the program admits it, and the page's fetch scope built from it (the
// real permission table): the scope admits exactly the URLs under the base. Input: the base
// URL, a line break, a URL the page asks to fetch.
#include "fuzz_contract.hpp"
#include "common/utf8.hpp"
#include "lib/chat_base_url.hpp"
#include "lib/permissions.hpp"

using namespace pelmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    const auto cut = input.find('\n');
    const auto base = input.substr(0, cut);
    const auto url = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    auto parsed = parse_chat_base_url(base);
    if (!parsed) return;
    fuzz::require(*parsed == base, "an admitted base URL is kept as written");
    fuzz::require(is_valid_utf8(base), "an admitted base URL is UTF-8");
    fuzz::require(base.find_first_of("*{}?#@ \\") == std::string_view::npos, "an admitted base URL holds no pattern");
    fuzz::require(base.starts_with("https://") || base.starts_with("http://127.0.0.1") ||
                      base.starts_with("http://localhost") || base.starts_with("http://[::1]"),
                  "plain http only to a loopback host");
    static std::string table_base;
    static Result<PermissionTable> table = fail("none yet");
    if (table_base != base) {
      table = build_permission_table(base);
      table_base = std::string(base);
    }
    fuzz::require(table.has_value(), "an admitted base URL gives a permission table");
    const bool admitted = check_scope(*table, "plugin:http|fetch", url).has_value();
    const std::string under = std::string(base) + "/";
    fuzz::require(admitted == url.starts_with(under), "the fetch scope admits exactly the URLs under the base");
  });
  return 0;
}
