#include "lib/services.hpp"

#include <fmt/format.h>

namespace pelmar {

std::string not_available_text(std::string_view command) { return fmt::format("{} is not available yet", command); }

void bind_shell_commands(Services& services) {
  services.shell.pelmar_fetch = [](PelmarHttpRequest req) -> CommandResult {
    auto answer = pelmar_fetch(req);
    if (!answer) return fail(std::move(answer).error());
    return to_json(*answer);
  };
}

}  // namespace pelmar
