// The page's HTTP plugin commands through the page bridge, with the fetch scope of the real
// permission table. Input: lines, each a command digit (0 fetch, 1 fetch_send, 2 fetch_read_body,
// 3 fetch_cancel, 4 fetch_cancel_body) and its payload text, run in order on one plugin. No
// request is ever performed: the runner drops the work, which rejects the call.
#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "fuzz_contract.hpp"
#include "lib/chat_base_url.hpp"
#include "lib/permissions.hpp"
#include "platform/bridge.hpp"
#include "shell/http_plugin.hpp"

using namespace pelmar;

namespace {

constexpr const char* kCommands[] = {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
                                     "plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body"};

const PermissionTable& table() {
  static const PermissionTable built = *build_permission_table(built_in_chat_base_url());
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    platform::Bridge bridge([](std::string_view, const platform::Caller&) { return std::optional<std::string>(); },
                            [](platform::CommandRequest&) { return false; });
    HttpPlugin plugin(
        [](std::string_view url) -> std::optional<std::string> {
          if (auto admitted = check_scope(table(), "plugin:http|fetch", url); !admitted) return admitted.error();
          return std::nullopt;
        },
        [](std::function<void()>) {});
    plugin.add_commands(bridge);
    const std::string under = std::string(built_in_chat_base_url()) + "/";
    std::size_t start = 0;
    while (start < input.size()) {
      auto end = input.find('\n', start);
      if (end == std::string_view::npos) end = input.size();
      const auto line = input.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      const auto which = static_cast<unsigned char>(line[0]) % std::size(kCommands);
      const std::string payload(line.substr(1));
      const std::string message = nlohmann::json{{"cmd", kCommands[which]}, {"payload", payload}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
      int answers = 0;
      bool ok = false;
      {
        platform::Resolver resolver([&](bool good, platform::Resolver::Value) {
          ++answers;
          ok = good;
        });
        bridge.handle(message, platform::Caller{.window_label = "main", .local = true}, resolver);
      }
      fuzz::require(answers == 1, "every call is answered exactly once");
      if (which == 0 && ok) {
        // The payload as the bridge got it (bytes that are not UTF-8 were replaced in the message).
        auto sent = parse_json_text(parse_json_text(message)->at("payload").get<std::string>());
        fuzz::require(sent && sent->is_object(), "a staged fetch had an object payload");
        const auto& url = (*sent)["clientConfig"]["url"].get_ref<const std::string&>();
        fuzz::require(url.starts_with(under), "a staged fetch is under the chat service");
      }
    }
    fuzz::require(plugin.pending() <= input.size(), "no more requests than lines");
  });
  return 0;
}
