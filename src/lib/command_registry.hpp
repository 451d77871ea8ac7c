#pragma once
// The one entry through which the page reaches native commands. The registry knows every
// command name, reads each command's arguments from the request, runs the command in the way
// fixed for its name (on the delivering thread, or as a task handed to the executor) and
// answers the request exactly once.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "lib/command_table.hpp"
#include "lib/services.hpp"
#include "platform/bridge.hpp"

namespace pelmar {

using Bytes = std::vector<std::uint8_t>;

// Object members that occurred more than once in a payload's text (the parsed value holds the
// last of them). Each is noted by its name and the array or object holding it, and only those
// holders are kept, so noting one never costs more than its name.
struct RepeatedMembers {
  struct Holder {
    std::size_t parent;   // index in holders; kRoot's own parent is kRoot
    std::string segment;  // the member name or array index the holder was met under
  };
  struct Member {
    std::size_t holder;
    std::string name;
  };
  static constexpr std::size_t kRoot = 0;
  std::vector<Holder> holders;
  std::vector<Member> members;

  // Names repeated directly inside the document's member `key`, in text order.
  std::vector<std::string> names_inside(std::string_view key) const;
  // A repeated member's JSON pointer ("/req/url"); costs the length of its path.
  std::string pointer_of(const Member& member) const;
  // Every repeated member's pointer, in text order (for tests and diagnostics: each costs its path).
  std::vector<std::string> pointers() const;
};

// What the page sent with a command: normally a JSON object of camelCase keys, or raw bytes.
struct CommandPayload {
  std::variant<nlohmann::json, Bytes> value = nlohmann::json::object();
  RepeatedMembers duplicate_keys;
};

// Parses the JSON text of a payload (nesting bounded, NUL refused), noting repeated members in
// time linear in the text. The error is the parser's text; running out of memory is an error too.
Result<CommandPayload> parse_command_payload(std::string_view text);

// Requests and their answers are the page bridge's: every copy of a Resolver shares one answer,
// and one dropped unanswered rejects the call with kUnansweredText.
using platform::CommandRequest;
using platform::kUnansweredText;
using platform::Resolver;

// Where task commands run: the shared thread pool in the program, an inline or recording
// executor in tests.
class CommandExecutor {
 public:
  using Task = std::move_only_function<void()>;
  virtual ~CommandExecutor() = default;
  virtual void spawn(Task task) = 0;
};

// A pool of worker threads; destroying it waits for running tasks and drops queued ones (their
// requests are rejected with kUnansweredText).
std::unique_ptr<CommandExecutor> make_thread_pool_executor(std::size_t threads);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

class CommandRegistry {
 public:
  // Serves the commands of command_table(). `app_version` is the application configuration's
  // version, the answer of get_app_version; empty answers "0.0.0".
  CommandRegistry(Services services, CommandExecutor& executor, std::string app_version);
  CommandRegistry(const CommandRegistry&) = delete;
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  // True when the name is one of the commands: the request's payload text has then been read
  // (duplicate keys noted) and the request answered or handed to a task that will answer it.
  // False otherwise: the request is left as it was, unanswered. Never waits for a task.
  bool invoke_handler(CommandRequest& request);
  // The same for a payload already read.
  bool invoke_handler(std::string_view name, CommandPayload payload, const Resolver& resolver);

  // The registry behind the page bridge; the registry lives as long as the dispatcher.
  static platform::RequestDispatcher dispatcher(std::shared_ptr<CommandRegistry> registry);

 private:
  Services services_;
  CommandExecutor& executor_;
  std::unordered_map<std::string_view, CommandEntry> entries_;
};

}  // namespace pelmar
