/*
 * Connects the declared command slots to the registry. For a call, serve() wraps the payload in
 * CommandArgs, lets the slot's readers turn members into typed arguments, and passes them to the
 * bound function; the first reader error becomes the answer instead. The same walk over the slots
 * also gives the static table of names and run kinds, from which the front end's TypeScript list
 * is written.
 */
#include "lib/command_table.hpp"

#include <fmt/format.h>

#include <optional>
#include <tuple>
#include <variant>

#include "common/json_errors.hpp"
#include "lib/command_registry.hpp"

namespace pelmar {

using nlohmann::json;

// A command's payload as its arguments are read from it by key, with the registry's error texts.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const CommandPayload& payload) : command_(command), payload_(payload) {}

  std::string error(std::string_view key, std::string_view reason) const {
    return invalid_args_text(key, command_, reason);
  }

  // The member under `key`; null when the payload is an object without it (or not an object).
  Result<const json*> find(std::string_view key) const {
    if (std::holds_alternative<Bytes>(payload_.value)) {
      return fail(error(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         command_, key)));
    }
    const auto& object = std::get<json>(payload_.value);
    // An array or a plain value as payload acts like an object without members: optional arguments
    // take their defaults and required ones are reported missing.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  Result<const json*> required(std::string_view key) const {
    auto found = find(key);
    // Tests for a successful lookup that found no member. A member that is present but null
    // passes, and the reader decides about it: Text refuses it as a wrong type, Value hands it on.
    if (found && !*found) return fail(error(key, fmt::format("command {} missing required key {}", command_, key)));
    return found;
  }

  const RepeatedMembers& repeated() const { return payload_.duplicate_keys; }

 private:
  std::string_view command_;
  const CommandPayload& payload_;
};

namespace arg {

Result<Text::type> Text::read(const CommandArgs& a) const {
  auto found = a.required(key);
  if (!found) return fail(found.error());
  if (!(*found)->is_string()) return fail(a.error(key, json_errors::invalid_type(**found, "a string")));
  return (*found)->get<std::string>();
}

Result<MaybeText::type> MaybeText::read(const CommandArgs& a) const {
  auto found = a.find(key);
  if (!found) return fail(found.error());
  // The pointer is null when the member is left out; is_null() covers a member written as null.
  if (!*found || (*found)->is_null()) return OptionalText{};
  if (!(*found)->is_string()) return fail(a.error(key, json_errors::invalid_type(**found, "a string")));
  return OptionalText((*found)->get<std::string>());
}

Result<Flag::type> Flag::read(const CommandArgs& a) const {
  auto found = a.find(key);
  if (!found) return fail(found.error());
  if (!*found || (*found)->is_null()) return fallback;
  // There is no conversion: 0, 1 or "true" is refused rather than read as a flag.
  if (!(*found)->is_boolean()) return fail(a.error(key, json_errors::invalid_type(**found, "a boolean")));
  return (*found)->get<bool>();
}

Result<Value::type> Value::read(const CommandArgs& a) const {
  auto found = a.required(key);
  if (!found) return fail(found.error());
  return **found;
}

Result<Sequence::type> Sequence::read(const CommandArgs& a) const {
  // The inner braces set the key in the Keyed base. A null gets through Value and is then refused
  // here as not being a sequence.
  auto found = Value{{key}}.read(a);
  if (found && !found->is_array()) return fail(a.error(key, json_errors::invalid_type(*found, "a sequence")));
  return found;
}

Result<Request::type> Request::read(const CommandArgs& a) const {
  auto found = a.required(key);
  if (!found) return fail(found.error());
  // The parsed value holds just the last of repeated members, so their names are passed along
  // separately. For {"req":{"url":"a","url":"b"}} and key "req" the list is "url"; repeats deeper
  // inside are not in it.
  auto request = read_pelmar_http_request(**found, a.repeated().names_inside(key));
  if (!request) return fail(a.error(key, request.error()));
  return request;
}

}  // namespace arg

namespace {

// Reads the slot's arguments in its readers' order (the first that fails is the answer) and
// calls it with them.
template <class... R>
CommandResult serve(const CommandSlot<R...>& slot, const CommandPayload& payload) {
  CommandArgs args(slot.name(), payload);
  std::optional<std::string> error;
  auto read = [&](const auto& reader) -> std::optional<typename std::decay_t<decltype(reader)>::type> {
    // Once a reader has failed the rest are skipped, so the first error is the one kept. The empty
    // optional fills the tuple place without needing a default value of the argument's type.
    if (error) return std::nullopt;
    auto value = reader.read(args);
    if (!value) {
      error = std::move(value).error();
      return std::nullopt;
    }
    return std::move(*value);
  };
  // A braced list is evaluated left to right: the arguments are read in order.
  using Values = std::tuple<std::optional<typename R::type>...>;
  auto values = std::apply([&](const R&... readers) { return Values{read(readers)...}; }, slot.readers());
  if (error) return fail(std::move(*error));
  // Checked after the arguments, so a bad argument is reported even for a command with no function
  // bound. Calling an empty std::function would throw instead of giving this answer.
  if (!slot.serve()) return fail(not_available_text(slot.name()));
  // With no error every optional holds a value, so each can be dereferenced and moved into the
  // call.
  return std::apply([&](auto&... value) { return slot.serve()(std::move(*value)...); }, values);
}

}  // namespace

std::vector<CommandEntry> command_entries(const Services& services) {
  std::vector<CommandEntry> entries;
  for_each_slot(services, [&](const auto& slot) {
    // The slot is captured by reference: the services passed in must stay alive and in place as
    // long as the entries are used.
    auto call = [&slot](const CommandPayload& payload) { return serve(slot, payload); };
    entries.push_back({slot.name(), slot.run(), std::move(call)});
  });
  return entries;
}

std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = [] {
    // A default set of services is enough, since names and run kinds belong to the slot
    // declarations and need no bound function. The table is built on the first call and shared by
    // later ones.
    const Services declared{};
    std::vector<CommandSpec> specs;
    for_each_slot(declared, [&](const auto& slot) { specs.push_back({slot.name(), slot.run()}); });
    return specs;
  }();
  return table;
}

std::string front_end_command_list() {
  std::string text =
      "// Made from the command slots of src/lib/services.hpp by pelmar-command-list:\n"
      "//   build/asan/pelmar-command-list > web/core/nativeCommands.ts\n"
      "// The names of the commands the native side serves; a call naming another does not compile.\n"
      "export const NATIVE_COMMANDS = [\n";
  // A command named ping adds the line "  'ping'," in table order. Names go in without escaping,
  // so they must not contain a quote or a backslash.
  for (const CommandSpec& spec : command_table()) text += fmt::format("  '{}',\n", spec.name);
  // "as const" keeps the literal strings in the array's type, which makes NativeCommand the union
  // of the names instead of plain string.
  text +=
      "] as const;\n"
      "\n"
      "export type NativeCommand = (typeof NATIVE_COMMANDS)[number];\n";
  return text;
}

}  // namespace pelmar
