/*
 * Runs a registry command and turns the resolver's callback into a plain return value, folding
 * errors into failed results.
 */
#include "support/command_call.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace pelmar::testing {

Resolver result_resolver(std::function<void(CommandResult)> sink) {
  return Resolver([sink = std::move(sink)](bool ok, Resolver::Value value) {
    if (ok) return sink(std::move(value));
    // A string error goes on bare, since dump() would wrap it in JSON quotes; other values become
    // their JSON text.
    sink(fail(value.is_string() ? value.get<std::string>() : value.dump()));
  });
}

CommandResult call_command(CommandRegistry& registry, const std::string& name, std::string_view payload_text) {
  std::optional<CommandResult> answer;
  CommandRequest request{name, std::string(payload_text), {}, result_resolver([&](CommandResult r) { answer = std::move(r); })};
  EXPECT_TRUE(registry.invoke_handler(request)) << name;
  return answer.value_or(fail("no answer"));
}

}  // namespace pelmar::testing
