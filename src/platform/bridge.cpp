/*
 * Carries a page's request from text to answer, and events from native code to the page.
 * read_page_request splits off the reply number, Bridge::handle checks and routes the request, a
 * Resolver takes the one answer to its sink, and answer_script wraps an answer as JavaScript.
 * EventHub plugs its own commands into a Bridge and keeps the listener table from which
 * dispatch_script builds its calls.
 */
#include "platform/bridge.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <string>
#include <utility>

#include "common/strict_json.hpp"

namespace pelmar::platform {

using nlohmann::json;

// Shared by all copies of one Resolver, so its destructor runs when the last copy is gone.
struct Resolver::State {
  Sink sink;
  std::atomic<bool> answered{false};
  bool answer(bool ok, Value value) {
    // The exchange returns the old value, so when two threads answer at once exactly one sees
    // false and calls the sink.
    if (answered.exchange(true)) return false;
    if (sink) sink(ok, std::move(value));
    return true;
  }
  // The fallback answer reaches the sink on whichever thread drops the last copy. A destructor is
  // noexcept by default, so a sink that throws here would terminate the process.
  ~State() {
    if (!answered.load()) answer(false, std::string(kUnansweredText));
  }
};

Resolver::Resolver(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }
void Resolver::resolve(Value value) const { state_->answer(true, std::move(value)); }
void Resolver::reject(Value error) const { state_->answer(false, std::move(error)); }
void Resolver::answer(Result<Value> result) const {
  if (result) {
    resolve(std::move(*result));
  } else {
    reject(std::move(result).error());
  }
}
bool Resolver::answered() const { return state_->answered.load(); }

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Bridge::Bridge(PermissionCheck check, RequestDispatcher dispatcher)
    : check_(std::move(check)), dispatcher_(std::move(dispatcher)) {}

void Bridge::add_plugin_command(std::string name, PluginCommand command) { plugins_[std::move(name)] = std::move(command); }

void Bridge::handle(std::string_view message, const Caller& caller, const Resolver& resolver) const {
  auto parsed = parse_json_text(message);
  if (!parsed) return resolver.reject("invalid request from the page: " + parsed.error());
  json& request = *parsed;
  // A payload must itself be a string of JSON text: {"cmd":"x","payload":{}} is refused, while
  // leaving the member out is fine. The checks run in this order because looking up "cmd" needs an
  // object.
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string() ||
      (request.contains("payload") && !request["payload"].is_string())) {
    resolver.reject("invalid request from the page");
    return;
  }
  std::string command = request["cmd"].get<std::string>();
  std::string payload_text = request.contains("payload") ? request["payload"].get<std::string>() : "{}";

  // Names without the prefix belong to the application. Their payload is passed on as unparsed
  // text, so broken JSON in it is not noticed here.
  if (!command.starts_with("plugin:")) {
    if (check_) {
      if (auto refusal = check_(command, caller)) return resolver.reject(*refusal);
    }
    // The request holds a copy of the resolver, so the dispatcher can keep it and answer after
    // this call returns. If it returns false after answering, the reject below has no effect.
    CommandRequest forwarded{command, std::move(payload_text), caller, resolver};
    if (!dispatcher_ || !dispatcher_(forwarded)) resolver.reject(command_not_found_text(command));
    return;
  }
  // Parsed before the access check, so a malformed payload gets the parse error even when the
  // command would be refused.
  auto parsed_payload = parse_json_text(payload_text);
  if (!parsed_payload) return resolver.reject("invalid payload for " + command + ": " + parsed_payload.error());
  const json& payload = *parsed_payload;
  if (check_) {
    if (auto refusal = check_(command, caller)) return resolver.reject(*refusal);
  }
  auto it = plugins_.find(command);
  // Reached only after the access check, so a refused caller gets the refusal text whether or not
  // the name is registered.
  if (it == plugins_.end()) return resolver.reject(command + " is not supported by this program");
  it->second(payload, caller, resolver);
}

std::string reply_text(bool ok, const Resolver::Value& value) {
  Resolver::Value reply = Resolver::Value::object();
  reply["ok"] = ok;
  // The flag also picks the key: true with 5 gives {"ok":true,"value":5}, false with "no" gives
  // {"ok":false,"error":"no"}.
  reply[ok ? "value" : "error"] = value;
  return dump_compact(reply);
}

std::optional<PageRequest> read_page_request(std::string_view text) {
  // The page draws its numbers below 2^53, where its own numbers are exact.
  constexpr std::uint64_t kLargest = (std::uint64_t{1} << 53) - 1;
  // "12 {}" splits into reply 12 and request "{}". Only the first space counts, so later ones stay
  // in the request.
  const auto space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  PageRequest request;
  const char* end = text.data() + space;
  auto [stop, error] = std::from_chars(text.data(), end, request.reply);
  // stop != end refuses "12x", and from_chars reports "-1" and numbers beyond 64 bits as errors.
  // Zero is refused as well.
  if (error != std::errc() || stop != end || request.reply == 0 || request.reply > kLargest) return std::nullopt;
  // A view into the caller's text, valid only as long as that text. It may be empty, as for "5 ".
  request.request = text.substr(space + 1);
  return request;
}

// The reply is encoded twice: 7, true and null give answer(7,"{\"ok\":true,\"value\":null}"). The
// && makes the script do nothing in a page that has no adapter.
std::string answer_script(std::uint64_t reply, bool ok, const Resolver::Value& value) {
  // The reply text goes as a string (a JSON string is a JavaScript one) that the page parses,
  // so it reads the answer exactly as JSON.parse would.
  return "window.__PELMAR_IPC__&&window.__PELMAR_IPC__.answer(" + std::to_string(reply) + "," +
         dump_compact(json(reply_text(ok, value))) + ");";
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Read as unsigned char because isalnum is undefined for negative values, which bytes above 127
  // can be where char is signed.
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

uint64_t EventHub::listen(const std::string& event, uint64_t handler, uint64_t document) {
  // One counter serves all events, so an id is never given to two listeners, even under different
  // event names.
  uint64_t id = next_id_++;
  listeners_[event][id] = Listener{handler, document};
  return id;
}

void EventHub::document_committed(uint64_t document) {
  for (auto event = listeners_.begin(); event != listeners_.end();) {
    std::erase_if(event->second, [&](const auto& entry) { return entry.second.document != document; });
    // Events left without listeners are removed as well. erase returns the following iterator,
    // which keeps the loop valid. When document 3 commits, listeners of document 2 go and any
    // already registered by 3 stay.
    event = event->second.empty() ? listeners_.erase(event) : std::next(event);
  }
}

bool EventHub::unlisten(std::string_view event, uint64_t id) {
  auto it = listeners_.find(event);
  // False for an unknown event and for an id that is not registered under this event.
  if (it == listeners_.end() || it->second.erase(id) == 0) return false;
  if (it->second.empty()) listeners_.erase(it);
  return true;
}

size_t EventHub::listener_count(std::string_view event) const {
  auto it = listeners_.find(event);
  return it == listeners_.end() ? 0 : it->second.size();
}

std::string EventHub::dispatch_script(std::string_view event, const json& payload) const {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return {};
  std::string script;
  // The map is ordered by id and ids only grow, so listeners are called in the order they
  // registered. Each gets its own guarded call.
  for (const auto& [id, listener] : it->second) {
    json message = {{"event", std::string(event)}, {"id", id}, {"handler", listener.handler}, {"payload", payload}};
    // JSON text is a JavaScript expression; the page's adapter owns window.__PELMAR_IPC__.
    script += "window.__PELMAR_IPC__&&window.__PELMAR_IPC__.dispatch(" +
              dump_compact(message) + ");";
  }
  return script;
}

namespace {

std::optional<std::string> text_field(const json& payload, const char* key) {
  // The checks must come before payload[key], because reading an absent key of a const json object
  // is undefined.
  if (!payload.is_object() || !payload.contains(key) || !payload[key].is_string()) return std::nullopt;
  return payload[key].get<std::string>();
}

std::optional<uint64_t> id_field(const json& payload, const char* key) {
  // The parser stores 5 as unsigned, but -1 as signed and 5.0 as a float, so the latter two are
  // refused.
  if (!payload.is_object() || !payload.contains(key) || !payload[key].is_number_unsigned()) return std::nullopt;
  return payload[key].get<uint64_t>();
}

}  // namespace

// The handlers capture this hub by pointer, so it must outlive any use of them through the bridge.
void EventHub::add_plugin_commands(Bridge& bridge, std::function<void(std::string script)> deliver) {
  bridge.add_plugin_command("plugin:event|listen", [this](const json& payload, const Caller& caller, const Resolver& resolver) {
    auto event = text_field(payload, "event");
    auto handler = id_field(payload, "handler");
    if (!event || !valid_event_name(*event)) return resolver.reject("invalid event name");
    if (!handler) return resolver.reject("invalid event handler");
    // The document is taken from the caller, not from the payload, so document_committed can later
    // tell whose listener this is.
    resolver.resolve(listen(*event, *handler, caller.document));
  });
  bridge.add_plugin_command("plugin:event|unlisten", [this](const json& payload, const Caller&, const Resolver& resolver) {
    auto event = text_field(payload, "event");
    auto id = id_field(payload, "eventId");
    if (!event || !id) return resolver.reject("invalid unlisten request");
    // The result is dropped on purpose: removing a listener that is already gone still resolves
    // with null.
    unlisten(*event, *id);
    resolver.resolve(nullptr);
  });
  auto emit = [this, deliver](const json& payload, const Caller&, const Resolver& resolver) {
    auto event = text_field(payload, "event");
    if (!event || !valid_event_name(*event)) return resolver.reject("invalid event name");
    // An absent payload reaches the listeners as null.
    json body = payload.contains("payload") ? payload["payload"] : json();
    // With no listener the script is empty and deliver is not called, yet the emit still succeeds.
    if (std::string script = dispatch_script(*event, body); !script.empty()) deliver(std::move(script));
    resolver.resolve(nullptr);
  };
  bridge.add_plugin_command("plugin:event|emit", emit);
  bridge.add_plugin_command("plugin:event|emit_to", emit);
}

}  // namespace pelmar::platform
