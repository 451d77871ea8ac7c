#pragma once
// Reading the gateway's answer to the connect request (the hello) for the log and the retries.
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace pelmar::gateway {

// A refusal the gateway asks to be retried ("retryable": true), with its pause.
struct RetryLater {
  std::chrono::milliseconds pause;
  std::string reason;
};

// The pause after a retryable refusal: "retryAfterMs" clamped to 50..5000 ms, else 500 ms.
std::optional<RetryLater> retryable_refusal(const nlohmann::json& reply, const std::string& reason);

// What the log says of a hello: its type, protocol, server version and connection id, each as JSON
// ("none" when missing), e.g. `type "hello-ok", protocol 4, server "2026.3.1", connection "c-1"`.
std::string hello_summary(const nlohmann::json& reply);

// A copy for a log line: at every depth, the value of each member whose name bears a secret
// (tokens, keys, passwords, secrets, scopes, URLs, credentials) and every string that holds a
// URL become "[redacted]".
nlohmann::json redacted_for_log(const nlohmann::json& value);

}  // namespace pelmar::gateway
