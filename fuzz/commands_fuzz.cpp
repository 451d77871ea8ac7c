// Every command's argument reader, through the registry as the page reaches it: one payload
// text is sent to each command of the table. Each request is answered exactly once, and a
// command runs only when its arguments were read.
#include <nlohmann/json.hpp>

#include <string>

#include "fuzz_contract.hpp"
#include "lib/command_registry.hpp"

using namespace pelmar;

namespace {

class InlineExecutor final : public CommandExecutor {
 public:
  void spawn(Task task) override { task(); }
};

// The last command that ran, set by every service.
std::string g_ran;

struct Ran {
  std::string_view name;
  template <class... A>
  CommandResult operator()(A&&...) const {
    g_ran = name;
    return CommandValue(std::string(name));
  }
};

Services recording_services() {
  Services s;
  for_each_slot(s, [](auto& slot) { slot = Ran{slot.name()}; });
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    static InlineExecutor executor;
    static CommandRegistry registry(recording_services(), executor, "1.0.0");
    for (const auto& command : command_table()) {
      int answers = 0;
      bool ok = false;
      nlohmann::ordered_json answer;
      g_ran.clear();
      {
        CommandRequest request{std::string(command.name), std::string(text), {},
                               Resolver([&](bool good, Resolver::Value value) {
                                 ++answers;
                                 ok = good;
                                 answer = std::move(value);
                               })};
        fuzz::require(registry.invoke_handler(request), "every command of the table is served");
      }
      fuzz::require(answers == 1, "every request is answered exactly once");
      if (!ok) {
        fuzz::require(answer.is_string(), "a refusal is a text");
        fuzz::require(g_ran.empty() || g_ran != command.name, "a refused command did not run");
      } else if (!g_ran.empty()) {
        fuzz::require(g_ran == command.name && answer == CommandValue(std::string(command.name)), "the command that ran is the one asked");
      }
    }
  });
  return 0;
}
