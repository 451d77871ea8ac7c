/*
 * Turns the parsed answer to the connect request into what the handshake needs next: a pause
 * before another try, or text for the log. The functions keep no state between calls and check a
 * value's JSON type before reading it, so an oddly shaped answer yields no retry or "none" rather
 * than an exception. The summary picks out four plain fields, while the redacted copy walks the
 * whole tree.
 */
#include "gateway/gateway_hello.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "common/strict_json.hpp"

namespace pelmar::gateway {

using nlohmann::json;

namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Matches anywhere in the name and in any case: "deviceToken" is caught by "token", and so is a
// harmless "keyboard" by "key".
bool names_a_secret(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 10> kWords = {"token",  "secret", "password",   "passwd", "key",
                                                       "scope",  "url",    "credential", "cookie", "signature"};
  return std::ranges::any_of(kWords, [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// A capability URL may stand under any name.
bool holds_a_url(const std::string& text) { return text.find("://") != std::string::npos; }

// Objects and arrays count as missing, so nested content never slips into the summary, which is
// not redacted.
std::string field_text(const json& object, std::string_view name) {
  if (!object.is_object()) return "none";
  auto it = object.find(name);
  if (it == object.end() || it->is_object() || it->is_array()) return "none";
  return dump_compact(*it);
}

}  // namespace

std::optional<RetryLater> retryable_refusal(const json& reply, const std::string& reason) {
  if (!reply.is_object()) return std::nullopt;
  auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return std::nullopt;
  auto retryable = error->find("retryable");
  // Only a JSON true counts; the string "true" or the number 1 leaves the refusal final.
  if (retryable == error->end() || !retryable->is_boolean() || !retryable->get<bool>()) return std::nullopt;
  std::chrono::milliseconds pause{500};
  // Clamping comes before the cast, so a huge number cannot overflow the integer: 20 gives 50 ms,
  // 60000 gives 5000 ms.
  if (auto after = error->find("retryAfterMs"); after != error->end() && after->is_number())
    pause = std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp(after->get<double>(), 50.0, 5'000.0)));
  return RetryLater{pause, reason};
}

std::string hello_summary(const json& reply) {
  // Static, so the references below can bind to it without copying the payload.
  static const json kNone;
  const json& payload = reply.is_object() && reply.contains("payload") ? reply["payload"] : kNone;
  const json& server = payload.is_object() && payload.contains("server") ? payload["server"] : kNone;
  return "type " + field_text(payload, "type") + ", protocol " + field_text(payload, "protocol") + ", server " + field_text(server, "version") +
         ", connection " + field_text(server, "connId");
}

json redacted_for_log(const json& value) {
  if (value.is_string()) return holds_a_url(value.get_ref<const std::string&>()) ? json(kRedacted) : value;
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(redacted_for_log(item));
    return out;
  }
  if (!value.is_object()) return value;
  json out = json::object();
  // A secret name hides its whole value, nested members included; other values are searched
  // further.
  for (auto it = value.begin(); it != value.end(); ++it)
    out[it.key()] = names_a_secret(it.key()) ? json(kRedacted) : redacted_for_log(*it);
  return out;
}

}  // namespace pelmar::gateway
