#pragma once
// The bridge between the page and native code: one request from the page (a command name and
// the JSON text of its payload) is checked against the access rule, then served by a plugin command of
// the desktop layer or handed to the application's dispatcher, and answered exactly once. Plugins
// with a URL scope (HTTP, opener) apply it themselves.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar::platform {

// Who sent a request: the labels of its window and web view and the page's URL.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string url;
  // The page is the app's own front end (served from the app origin).
  bool local = false;
  // Which document of the web view asked: a reload or a navigation commits a new one.
  std::uint64_t document = 0;
};

// Answers one request. Copies share one answer: the first resolve or reject wins, later ones
// are ignored, and when the last copy goes away unanswered the request is rejected so the
// page's promise never hangs. Safe to use from any thread; the sink decides where the answer
// is delivered.
class Resolver {
 public:
  // Answers keep the member order their producer built.
  using Value = nlohmann::ordered_json;
  using Sink = std::function<void(bool ok, Value value)>;
  explicit Resolver(Sink sink);
  // Copies, never moves: a moved-from resolver would have no answer to share.
  Resolver(const Resolver&) = default;
  Resolver& operator=(const Resolver&) = default;

  void resolve(Value value) const;
  void reject(Value error) const;
  // A command's result: its value, or its error text.
  void answer(Result<Value> result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

inline constexpr std::string_view kUnansweredText = "the command ended without an answer";

struct CommandRequest {
  std::string command;
  std::string payload_text;  // the payload's JSON text as the page sent it
  Caller caller;
  Resolver resolver;
};

// The application's commands. Answers false when the name is not one of them, leaving the
// request unanswered; the bridge then rejects it with command_not_found_text.
using RequestDispatcher = std::function<bool(CommandRequest& request)>;

// "Command {name} not found": the answer to a name nothing serves.
std::string command_not_found_text(std::string_view name);

// The access rule: the refusal text for a command from this caller, or nothing when it is
// admitted. Called for plugin commands and the application's own commands alike.
using PermissionCheck = std::function<std::optional<std::string>(std::string_view command, const Caller& caller)>;

// A plugin command served by the desktop layer itself ("plugin:window|minimize").
using PluginCommand = std::function<void(const nlohmann::json& payload, const Caller& caller, const Resolver& resolver)>;

class Bridge {
 public:
  Bridge(PermissionCheck check, RequestDispatcher dispatcher);

  void add_plugin_command(std::string name, PluginCommand command);

  // One message from the page: {"cmd": text, "payload": JSON text (absent means "{}")}.
  void handle(std::string_view message, const Caller& caller, const Resolver& resolver) const;

 private:
  PermissionCheck check_;
  RequestDispatcher dispatcher_;
  std::map<std::string, PluginCommand, std::less<>> plugins_;
};

// Reply to the page for one answer, as the page's adapter reads it: {"ok": bool, "value"|"error": ...}.
std::string reply_text(bool ok, const Resolver::Value& value);

// A request as the page's adapter posts it: the number its answer goes to (a positive integer
// the page drew), one space, then the request itself.
struct PageRequest {
  std::uint64_t reply = 0;
  std::string_view request;
};
std::optional<PageRequest> read_page_request(std::string_view text);

// JavaScript that hands the reply text of one answer to the page's adapter
// (window.__PELMAR_IPC__.answer), which settles the request numbered `reply`.
std::string answer_script(std::uint64_t reply, bool ok, const Resolver::Value& value);

// The listeners the page has registered ("plugin:event|listen") and the script that hands an
// event to them. Used on the UI thread only.
class EventHub {
 public:
  // Registers the callback `handler` of the page's `document` for `event`; answers the new
  // listener's id.
  uint64_t listen(const std::string& event, uint64_t handler, uint64_t document = 0);
  // A new document committed: the listeners of every other document are dropped, as their
  // handler numbers mean nothing (or another callback) to the new page.
  void document_committed(uint64_t document);
  bool unlisten(std::string_view event, uint64_t id);
  size_t listener_count(std::string_view event) const;
  // JavaScript that delivers the event to each of its listeners; empty when none listens.
  std::string dispatch_script(std::string_view event, const nlohmann::json& payload) const;
  // Serves "plugin:event|listen", "unlisten" and "emit"/"emit_to" (emit hands the script to `deliver`).
  void add_plugin_commands(Bridge& bridge, std::function<void(std::string script)> deliver);

 private:
  uint64_t next_id_ = 1;
  struct Listener {
    uint64_t handler;
    uint64_t document;
  };
  std::map<std::string, std::map<uint64_t, Listener>, std::less<>> listeners_;  // event -> id -> listener
};

// Event names the page may use: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_event_name(std::string_view name);

}  // namespace pelmar::platform
