#pragma once
// One command as the page calls it and as a module serves it: its name, how it runs, the readers
// of its arguments and the function serving it. lib/services.hpp declares one slot per command;
// the registry and the front end's list of names are made from those declarations.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "common/result.hpp"
#include "shell/pelmar_fetch.hpp"

namespace pelmar {

// A command's answer: JSON whose objects keep the member order the command built.
using CommandValue = nlohmann::ordered_json;
using CommandResult = Result<CommandValue>;

template <class... Args>
using Command = std::function<CommandResult(Args...)>;

using OptionalText = std::optional<std::string>;

// Inline and Sync commands run on the delivering thread; Task commands are handed to the executor.
enum class RunKind { Inline, Sync, Task };

// A command's payload as its arguments are read from it by key (lib/command_table.cpp).
class CommandArgs;

// The readers of a command's arguments, one per argument of the serving function, in its order.
// The first that fails is the command's answer, in the registry's error texts.
namespace arg {
// What every reader holds: the key its argument is read under, and the argument's type.
template <class T>
struct Keyed {
  using type = T;
  std::string_view key;
};
struct Text : Keyed<std::string> {
  Result<type> read(const CommandArgs& args) const;
};
// Left out or null: std::nullopt.
struct MaybeText : Keyed<OptionalText> {
  Result<type> read(const CommandArgs& args) const;
};
// Left out or null: `fallback`.
struct Flag : Keyed<bool> {
  bool fallback;
  Result<type> read(const CommandArgs& args) const;
};
// Any JSON value, null included; the serving module reads it.
struct Value : Keyed<nlohmann::json> {
  Result<type> read(const CommandArgs& args) const;
};
// A JSON array whose records the serving module reads.
struct Sequence : Keyed<nlohmann::json> {
  Result<type> read(const CommandArgs& args) const;
};
// The proxy's request record; a member repeated in it is refused.
struct Request : Keyed<PelmarHttpRequest> {
  Result<type> read(const CommandArgs& args) const;
};
}  // namespace arg

template <class... Readers>
class CommandSlot {
 public:
  using Serve = Command<typename Readers::type...>;

  CommandSlot(std::string_view name, RunKind run, Readers... readers)
      : name_(name), run_(run), readers_(std::move(readers)...) {}

  // Binds the function serving the command; until then it answers not_available_text(name).
  template <class F>
    requires std::is_constructible_v<Serve, F>
  CommandSlot& operator=(F&& serve) {
    serve_ = std::forward<F>(serve);
    return *this;
  }

  template <class... A>
  CommandResult operator()(A&&... args) const {
    return serve_(std::forward<A>(args)...);
  }

  std::string_view name() const { return name_; }
  RunKind run() const { return run_; }
  const std::tuple<Readers...>& readers() const { return readers_; }
  const Serve& serve() const { return serve_; }

 private:
  std::string_view name_;
  RunKind run_;
  std::tuple<Readers...> readers_;
  Serve serve_;
};

}  // namespace pelmar
