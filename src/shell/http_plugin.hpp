#pragma once
// The page's HTTP plugin: fetch through the program's HTTP client, for URLs the scope admits.
// A request is staged ("fetch" answers its id), performed ("fetch_send" answers the response
// head) and read ("fetch_read_body" answers the body, Base64, and forgets the request).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge.hpp"
#include "shell/pelmar_fetch.hpp"

namespace pelmar {

class HttpPlugin {
 public:
  // The refusal text for a URL outside the scope, or nothing when it is admitted.
  using ScopeCheck = std::function<std::optional<std::string>(std::string_view url)>;
  // Runs blocking work off the UI thread.
  using Runner = std::function<void(std::function<void()>)>;

  HttpPlugin(ScopeCheck scope, Runner runner, FetchOptions options = {});

  // Registers plugin:http|fetch, fetch_send, fetch_read_body, fetch_cancel and fetch_cancel_body.
  void add_commands(platform::Bridge& bridge);

  std::size_t pending() const;
  // A new document committed: the requests and bodies of every other document are released.
  void document_committed(std::uint64_t document);

 private:
  struct Entry {
    PelmarHttpRequest request;
    std::optional<PelmarHttpResponse> response;
    bool sent = false;
    std::uint64_t document = 0;
  };

  void fetch(const nlohmann::json& payload, const platform::Caller& caller, const platform::Resolver& resolver);
  void send(const nlohmann::json& payload, const platform::Resolver& resolver);
  void read_body(const nlohmann::json& payload, const platform::Resolver& resolver);
  void cancel(const nlohmann::json& payload, const platform::Resolver& resolver);

  ScopeCheck scope_;
  Runner runner_;
  FetchOptions options_;
  mutable std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pelmar
