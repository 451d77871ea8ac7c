#pragma once
// Calling the registry's commands as the page does, for the suites that test commands through it.
#include <functional>
#include <string>
#include <string_view>

#include "lib/command_registry.hpp"

namespace pelmar::testing {

// Runs every task at once on the calling thread.
class InlineExecutor final : public CommandExecutor {
 public:
  void spawn(Task task) override { task(); }
};

// A resolver that hands its one answer to `sink` as a command result (an error as its text).
Resolver result_resolver(std::function<void(CommandResult)> sink);

// Sends `name` with the payload's JSON text through `registry`, whose executor runs tasks at once
// (the answer is taken by reference), and answers what came back by the time the call returned: "no answer" when nothing did. Fails the test when the registry does
// not know the name.
CommandResult call_command(CommandRegistry& registry, const std::string& name, std::string_view payload_text);

}  // namespace pelmar::testing
