#pragma once
// The one list of the commands the page may call. Each row names a command, fixes how it runs
// and reads its arguments from the request into the service member that serves it; the
// registry and the front end's list of command names are made from these rows.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "lib/services.hpp"

namespace pelmar {

struct CommandPayload;

// Inline and Sync commands run on the delivering thread; Task commands are handed to the executor.
enum class RunKind { Inline, Sync, Task };

struct CommandSpec {
  std::string_view name;
  RunKind run;
  // Reads the arguments and runs the command with them; an unbound member answers
  // not_available_text(name).
  std::function<CommandResult(const Services&, const CommandPayload&)> call;
};

// Every command the page may call, in table order.
std::span<const CommandSpec> command_table();

// Where the front end keeps its list of the table's names, from the repository's root, and the
// text of that TypeScript module as made from the table (`pelmar-command-list` writes it).
inline constexpr std::string_view kFrontEndCommandList = "web/core/nativeCommands.ts";
std::string front_end_command_list();

}  // namespace pelmar
