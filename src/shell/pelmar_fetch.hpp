#pragma once
// The HTTP proxy command: the page hands over one request record, the native HTTP client
// performs it and the whole answer comes back as one response record.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/http_client.hpp"

namespace pelmar {

struct PelmarHttpRequest {
  std::string method;
  std::string url;
  http::HeaderList headers;
  std::optional<std::vector<std::uint8_t>> body;  // nullopt: no body

  bool operator==(const PelmarHttpRequest&) const = default;
};

struct PelmarHttpResponse {
  long status = 0;
  std::string status_text;
  http::HeaderList headers;
  std::string url;
  std::vector<std::uint8_t> body;
};

// Reads the `req` argument (object or array form). `duplicates` names members that occurred
// more than once in the object form (the JSON text parser keeps only one of them). The error
// is the reader's reason, e.g. "missing field `headers`".
Result<PelmarHttpRequest> read_pelmar_http_request(const nlohmann::json& value,
                                                   const std::vector<std::string>& duplicates = {});

// The result record, members in the order status, status_text, headers, url, body.
nlohmann::ordered_json to_json(const PelmarHttpResponse& response);

// Response headers as the page gets them: lower-case names in the order the names first
// arrived, each name's further values right after its first; a value with any byte other
// than TAB or 0x20..0x7E becomes "".
http::HeaderList collect_response_headers(const http::HeaderList& received);

struct FetchOptions {
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds total_timeout{30000};
  std::size_t max_body_bytes = http::kDefaultMaxBodyBytes;
  // Asked before each redirect hop; a non-empty answer fails the request there.
  std::function<std::string(const std::string& location)> refuse_redirect;
};

inline constexpr std::string_view kFetchUserAgent = "pelmar/0.1.0";

// Performs the request. Errors: "Invalid method: invalid HTTP method", "Request failed: {}",
// "Failed to read response body: {}".
Result<PelmarHttpResponse> pelmar_fetch(const PelmarHttpRequest& request, const FetchOptions& options = {});

}  // namespace pelmar
