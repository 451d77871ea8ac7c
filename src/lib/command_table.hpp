#pragma once
// The commands the page may call as the registry runs them, made from the slots Services
// declares (lib/services.hpp) in their order, and the front end's list of their names.
#include <boost/pfr.hpp>

#include <concepts>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/services.hpp"

namespace pelmar {

struct CommandPayload;

struct CommandSpec {
  std::string_view name;
  RunKind run;
};

// Every command the page may call, in table order.
std::span<const CommandSpec> command_table();

// Calls `visit` with every slot of `services` (Services, const or not), in table order.
template <class S, class F>
  requires std::same_as<std::remove_const_t<S>, Services>
void for_each_slot(S& services, F&& visit) {
  boost::pfr::for_each_field(services, [&](auto& group) { boost::pfr::for_each_field(group, visit); });
}

// One command of `services` as the registry runs it: `call` reads the arguments and calls the
// slot, which answers not_available_text(name) while unbound. Valid while `services` lives.
struct CommandEntry {
  std::string_view name;
  RunKind run;
  std::function<CommandResult(const CommandPayload&)> call;
};
std::vector<CommandEntry> command_entries(const Services& services);

// Where the front end keeps its list of the table's names, from the repository's root, and the
// text of that TypeScript module as made from the table (`pelmar-command-list` writes it).
inline constexpr std::string_view kFrontEndCommandList = "web/core/nativeCommands.ts";
std::string front_end_command_list();

}  // namespace pelmar
