/*
 * Takes a command by name from the page to its answer. The request's name is looked up, its
 * payload text parsed, and the entry run either on the calling thread or through the executor.
 * Both ways end in run_and_answer(), which turns a failure into a rejection. The entries refer to
 * slots inside services_, so the registry has to outlive the tasks it hands out.
 */
#include "lib/command_registry.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include <exception>

#include "common/log.hpp"
#include "common/crash_log.hpp"

namespace pelmar {
namespace {

using nlohmann::json;

class ThreadPoolExecutor final : public CommandExecutor {
 public:
  explicit ThreadPoolExecutor(std::size_t threads) : pool_(threads) {}
  ~ThreadPoolExecutor() override {
    // Stopping first drops the queued tasks; join() alone would run them all before returning.
    pool_.stop();
    pool_.join();
  }
  // A task that fails is recorded and ends alone; the worker goes on with the next one.
  void spawn(Task task) override {
    boost::asio::post(pool_, [task = std::move(task)]() mutable { run_task(task); });
  }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace

std::unique_ptr<CommandExecutor> make_thread_pool_executor(std::size_t threads) {
  return std::make_unique<ThreadPoolExecutor>(threads);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

CommandRegistry::CommandRegistry(Services services, CommandExecutor& executor, std::string app_version)
    : services_(std::move(services)), executor_(executor) {
  if (app_version.empty()) app_version = "0.0.0";
  services_.shell.get_app_version = [version = std::move(app_version)]() -> CommandResult { return version; };
  // Built from the member, not from the parameter it was moved from, because an entry's call keeps
  // a reference to its slot.
  for (CommandEntry& entry : command_entries(services_)) entries_.emplace(entry.name, std::move(entry));
}

namespace {

// Runs a command and answers. A command that fails (an exception, or panic() on an impossible
// state) is recorded in the crash log and its call rejected, never left hanging; only that
// command ends.
void run_and_answer(const CommandEntry& entry, const CommandPayload& payload, const Resolver& resolver) {
  // Declared outside the task so the exception's text is still there after run_task() has dealt
  // with the rethrown exception. It stays empty for a failure that is not a std::exception, and
  // the rejection is then the bare kUnansweredText.
  std::string reason;
  bool finished = run_task([&] {
    try {
      resolver.answer(entry.call(payload));
    } catch (const std::exception& e) {
      reason = e.what();
      throw;
    }
  });
  if (finished) return;
  log::error(log::kGateway, "command {} ended without an answer{}{}", entry.name, reason.empty() ? "" : ": ", reason);
  resolver.reject(reason.empty() ? std::string(kUnansweredText) : fmt::format("{}: {}", kUnansweredText, reason));
}

}  // namespace

bool CommandRegistry::invoke_handler(CommandRequest& request) {
  if (!entries_.contains(request.command)) return false;
  auto payload = parse_command_payload(request.payload_text);
  if (!payload) {
    // The name was a known one, so a payload that does not parse still counts as handled: the call
    // is rejected and the result is true.
    request.resolver.reject(std::move(payload).error());
    return true;
  }
  return invoke_handler(request.command, std::move(*payload), request.resolver);
}

bool CommandRegistry::invoke_handler(std::string_view name, CommandPayload payload, const Resolver& resolver) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const CommandEntry& entry = it->second;
  if (entry.run != RunKind::Task) {
    run_and_answer(entry, payload, resolver);
    return true;
  }
  // The entry can be captured by reference because entries_ is filled in the constructor and not
  // changed afterwards. The payload is moved into the task; the resolver is copied and shares its
  // one answer with the caller's.
  executor_.spawn([&entry, payload = std::move(payload), resolver] { run_and_answer(entry, payload, resolver); });
  return true;
}

platform::RequestDispatcher CommandRegistry::dispatcher(std::shared_ptr<CommandRegistry> registry) {
  return [registry = std::move(registry)](CommandRequest& request) { return registry->invoke_handler(request); };
}

}  // namespace pelmar
