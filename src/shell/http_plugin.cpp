/*
 * Lets a page make HTTP requests in steps, joined by a numeric id. fetch checks the scope and
 * stores the request without touching the network; send runs it through the runner and stores the
 * response; read_body hands over the body and drops the entry. The entries live in one map guarded
 * by mutex_, which is not held during the transfer, so a request can be cancelled, or its document
 * replaced, while it is under way. The worker therefore looks the entry up again before it
 * answers. Bodies travel as Base64 in both directions.
 */
#include "shell/http_plugin.hpp"

#include <openssl/evp.h>

#include <utility>

namespace pelmar {

using nlohmann::json;

std::string base64_encode(std::string_view bytes) {
  // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {

bool is_base64_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The standard alphabet in groups of four, with "=" padding only in the last group's last one or
// two places. EVP_DecodeBlock alone takes "=" anywhere for a zero digit.
bool is_strict_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  // "QQ==" has padding 2, so only "QQ" must be digits. In "====" the padding is 2 as well, and the
  // first "=" then fails the digit test.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!is_base64_digit(text[i])) return false;
  return true;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (!is_strict_base64(text)) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as data.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  // For "QQ==" EVP_DecodeBlock answers 3 bytes, and taking off the padding of 2 leaves the single
  // byte "A".
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

namespace {

std::optional<std::uint64_t> rid_of(const json& payload) {
  if (!payload.is_object() || !payload.contains("rid") || !payload["rid"].is_number_unsigned()) return std::nullopt;
  return payload["rid"].get<std::uint64_t>();
}

Result<PelmarHttpRequest> read_client_config(const json& payload) {
  if (!payload.is_object() || !payload.contains("clientConfig") || !payload["clientConfig"].is_object()) {
    return fail("invalid args `clientConfig` for command `fetch`: missing or not an object");
  }
  const json& config = payload["clientConfig"];
  PelmarHttpRequest request;
  if (!config.contains("url") || !config["url"].is_string()) return fail("invalid args `clientConfig` for command `fetch`: missing field `url`");
  request.url = config["url"].get<std::string>();
  // A method that is missing or not a string becomes GET rather than an error, unlike a bad url.
  request.method = config.contains("method") && config["method"].is_string() ? config["method"].get<std::string>() : "GET";
  if (config.contains("headers")) {
    if (!config["headers"].is_array()) return fail("invalid args `clientConfig` for command `fetch`: `headers` is not a list");
    for (const json& pair : config["headers"]) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return fail("invalid args `clientConfig` for command `fetch`: a header is not a [name, value] pair");
      }
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (config.contains("data") && !config["data"].is_null()) {
    if (!config["data"].is_string()) return fail("invalid args `clientConfig` for command `fetch`: `data` is not Base64 text");
    auto bytes = base64_decode(config["data"].get<std::string>());
    if (!bytes) return fail("invalid args `clientConfig` for command `fetch`: `data` is not Base64 text");
    request.body = std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }
  return request;
}

}  // namespace

// The hook set here replaces any refuse_redirect that came in with options. It holds its own copy
// of the scope, and an empty scope refuses every redirect, just as fetch refuses every URL.
HttpPlugin::HttpPlugin(ScopeCheck scope, Runner runner, FetchOptions options)
    : scope_(std::move(scope)), runner_(std::move(runner)), options_(std::move(options)) {
  // Each redirect hop must be inside the scope as the first request was.
  options_.refuse_redirect = [scope = scope_](const std::string& location) -> std::string {
    if (!scope) return "url not allowed on the configured scope: " + location;
    auto refusal = scope(location);
    return refusal ? *refusal : std::string();
  };
}

std::size_t HttpPlugin::pending() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// The handlers capture this, so the plugin must stay in place for as long as the bridge can call
// them. Both cancel commands share one method, since an entry holds the request and its response
// together.
void HttpPlugin::add_commands(platform::Bridge& bridge) {
  bridge.add_plugin_command("plugin:http|fetch", [this](const json& p, const platform::Caller& c, const platform::Resolver& r) { fetch(p, c, r); });
  bridge.add_plugin_command("plugin:http|fetch_send", [this](const json& p, const platform::Caller&, const platform::Resolver& r) { send(p, r); });
  bridge.add_plugin_command("plugin:http|fetch_read_body", [this](const json& p, const platform::Caller&, const platform::Resolver& r) { read_body(p, r); });
  bridge.add_plugin_command("plugin:http|fetch_cancel", [this](const json& p, const platform::Caller&, const platform::Resolver& r) { cancel(p, r); });
  bridge.add_plugin_command("plugin:http|fetch_cancel_body", [this](const json& p, const platform::Caller&, const platform::Resolver& r) { cancel(p, r); });
}

void HttpPlugin::document_committed(std::uint64_t document) {
  std::lock_guard lock(mutex_);
  // A transfer still running for an erased entry is not stopped; its worker finds the id gone and
  // rejects.
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.document != document; });
}

void HttpPlugin::fetch(const json& payload, const platform::Caller& caller, const platform::Resolver& resolver) {
  auto request = read_client_config(payload);
  if (!request) return resolver.reject(request.error());
  if (!scope_) return resolver.reject("url not allowed on the configured scope: " + request->url);
  if (auto refusal = scope_(request->url)) return resolver.reject(*refusal);
  std::lock_guard lock(mutex_);
  // Ids count up from 1 and are not handed out again, so a late command cannot reach a newer
  // request.
  std::uint64_t rid = next_rid_++;
  entries_[rid] = Entry{std::move(*request), std::nullopt, false, caller.document};
  resolver.resolve(rid);
}

void HttpPlugin::send(const json& payload, const platform::Resolver& resolver) {
  auto rid = rid_of(payload);
  PelmarHttpRequest request;
  {
    std::lock_guard lock(mutex_);
    auto it = rid ? entries_.find(*rid) : entries_.end();
    if (it == entries_.end() || it->second.sent) return resolver.reject("no such request");
    // Set under the lock, so of two sends for one id only the first runs. The worker gets its own
    // copy of the request, as the entry may be erased meanwhile.
    it->second.sent = true;
    request = it->second.request;
  }
  runner_([this, id = *rid, request = std::move(request), resolver] {
    auto response = pelmar_fetch(request, options_);
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return resolver.reject("the request was cancelled");
    if (!response) {
      entries_.erase(it);
      return resolver.reject(response.error());
    }
    json headers = json::array();
    for (const auto& [name, value] : response->headers) headers.push_back({name, value});
    resolver.resolve({{"status", response->status}, {"statusText", response->status_text}, {"url", response->url},
                      {"headers", std::move(headers)}, {"rid", id}});
    // Comes after resolve because it empties *response, which the answer is built from. The lock
    // is still held, so a read_body on another thread waits until the response is in place.
    it->second.response = std::move(*response);
  });
}

void HttpPlugin::read_body(const json& payload, const platform::Resolver& resolver) {
  auto rid = rid_of(payload);
  std::lock_guard lock(mutex_);
  auto it = rid ? entries_.find(*rid) : entries_.end();
  if (it == entries_.end() || !it->second.response) return resolver.reject("no such response");
  const auto& body = it->second.response->body;
  std::string encoded = base64_encode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  // body refers into the entry, so it is encoded before the erase. A second read of the same id is
  // rejected.
  entries_.erase(it);
  resolver.resolve(std::move(encoded));
}

void HttpPlugin::cancel(const json& payload, const platform::Resolver& resolver) {
  auto rid = rid_of(payload);
  std::lock_guard lock(mutex_);
  // An unknown or missing id resolves too, so a repeated cancel is not an error.
  if (rid) entries_.erase(*rid);
  resolver.resolve(nullptr);
}

}  // namespace pelmar
