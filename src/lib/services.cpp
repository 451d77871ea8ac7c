/*
 * Fills shell command slots with lambdas that forward to the free functions doing the work.
 * Failures are passed on as the command's error, and successes are converted to its answer. The
 * lambdas capture nothing, so they hold no reference to the Services object.
 */
#include "lib/services.hpp"

#include <fmt/format.h>

#include "shell/device_identity.hpp"
#include "shell/file_export.hpp"
#include "shell/settings_store.hpp"

namespace pelmar {

std::string not_available_text(std::string_view command) { return fmt::format("{} is not available yet", command); }

void bind_shell_commands(Services& services) {
  auto& shell = services.shell;
  // Inside the lambda the bare name is the free function; the slot of the same name is reached
  // only through shell.
  shell.read_pelmar_config = [](std::string key) -> CommandResult { return read_pelmar_config(key); };
  shell.write_pelmar_config = [](std::string key, nlohmann::json value) -> CommandResult {
    auto written = write_pelmar_config(key, value);
    if (!written) return fail(std::move(written).error());
    return *written;
  };
  shell.get_machine_hash = []() -> CommandResult { return machine_hash(); };
  shell.get_device_name = []() -> CommandResult { return device_name(); };
  shell.write_file = [](std::string path, std::string content, bool overwrite) -> CommandResult {
    auto written = write_file(path, content, overwrite);
    if (!written) return fail(std::move(written).error());
    return *written;
  };
  shell.pelmar_fetch = [](PelmarHttpRequest req) -> CommandResult {
    auto answer = pelmar_fetch(req);
    if (!answer) return fail(std::move(answer).error());
    // The answer is a struct, so it needs an explicit conversion to JSON.
    return to_json(*answer);
  };
}

}  // namespace pelmar
