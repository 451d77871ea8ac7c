/*
 * Turns a JSON record into an HTTP request, performs it and turns the answer back into JSON.
 * read_pelmar_http_request checks the shape and reports the first fault in a fixed order;
 * pelmar_fetch maps the record onto http::Request, calls http::perform and reshapes the response;
 * to_json writes the result out. The steps share no state, and the reading and fetching steps
 * report failures as text in a Result.
 */
#include "shell/pelmar_fetch.hpp"

#include <algorithm>
#include <unordered_map>

#include "common/json_errors.hpp"
#include "common/log.hpp"

namespace pelmar {
namespace {

namespace je = json_errors;
using nlohmann::json;

constexpr std::string_view kRecordName = "struct PelmarHttpRequest";

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return fail(je::invalid_type(value, "a string"));
  return value.get<std::string>();
}

// The first bad pair ends the reading, so the error concerns the earliest fault in the list. The
// pair ["a"] is an invalid length, and ["a", 1] an invalid type.
Result<http::HeaderList> read_headers(const json& value) {
  if (!value.is_array()) return fail(je::invalid_type(value, "a sequence"));
  http::HeaderList headers;
  headers.reserve(value.size());
  for (const auto& pair : value) {
    if (!pair.is_array()) return fail(je::invalid_type(pair, "a tuple of size 2"));
    if (pair.size() < 2) return fail(je::invalid_length(pair.size(), "a tuple of size 2"));
    if (pair.size() > 2) return fail(je::invalid_length(pair.size(), "fewer elements in array"));
    auto name = read_string(pair[0]);
    if (!name) return fail(name.error());
    auto text = read_string(pair[1]);
    if (!text) return fail(text.error());
    headers.emplace_back(std::move(*name), std::move(*text));
  }
  return headers;
}

// The outer Result says whether the value could be read, the inner optional whether there is a
// body: null is a success without one, while [] is a body of zero bytes.
Result<std::optional<std::vector<std::uint8_t>>> read_body(const json& value) {
  if (value.is_null()) return std::optional<std::vector<std::uint8_t>>{};
  if (!value.is_array()) return fail(je::invalid_type(value, "a sequence"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& element : value) {
    // nlohmann::json also counts an unsigned number as an integer, so this test comes first and
    // large values do not go through int64_t. 255 is taken, 256 and -1 are invalid values, and 1.5
    // is an invalid type.
    if (element.is_number_unsigned()) {
      auto n = element.get<std::uint64_t>();
      if (n > 255) return fail(je::invalid_value(element, "u8"));
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else if (element.is_number_integer()) {
      auto n = element.get<std::int64_t>();
      if (n < 0 || n > 255) return fail(je::invalid_value(element, "u8"));
      bytes.push_back(static_cast<std::uint8_t>(n));
    } else {
      return fail(je::invalid_type(element, "u8"));
    }
  }
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

// The first three pointers must not be null; only body may be, which leaves the request without
// one.
Result<PelmarHttpRequest> read_fields(const json* method, const json* url, const json* headers, const json* body) {
  PelmarHttpRequest request;
  auto m = read_string(*method);
  if (!m) return fail(m.error());
  auto u = read_string(*url);
  if (!u) return fail(u.error());
  auto h = read_headers(*headers);
  if (!h) return fail(h.error());
  request.method = std::move(*m);
  request.url = std::move(*u);
  request.headers = std::move(*h);
  if (body) {
    auto b = read_body(*body);
    if (!b) return fail(b.error());
    request.body = std::move(*b);
  }
  return request;
}

}  // namespace

// The record comes either as a list by position, [method, url, headers] with an optional body, or
// as an object by name, where unknown members are ignored. duplicates names the keys that occurred
// more than once, since a parsed object holds each key once and cannot show it.
Result<PelmarHttpRequest> read_pelmar_http_request(const json& value, const std::vector<std::string>& duplicates) {
  if (value.is_array()) {
    if (value.size() < 3) return fail(je::invalid_length(value.size(), "struct PelmarHttpRequest with 4 elements"));
    if (value.size() > 4) return fail(je::invalid_length(value.size(), "fewer elements in array"));
    return read_fields(&value[0], &value[1], &value[2], value.size() == 4 ? &value[3] : nullptr);
  }
  if (!value.is_object()) return fail(je::invalid_type(value, kRecordName));
  static constexpr std::string_view kFields[] = {"method", "url", "headers", "body"};
  const json* found[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string key(kFields[i]);
    if (std::find(duplicates.begin(), duplicates.end(), key) != duplicates.end()) return fail(je::duplicate_field(key));
    auto it = value.find(key);
    if (it != value.end()) found[i] = &*it;
  }
  // Members that are there must have the right type before a missing one is named.
  for (std::size_t i = 0; i < 4; ++i) {
    // {"method": 5} is reported for the type of method, not for the absent url. What is read in
    // this pass is thrown away; read_fields reads it again.
    if (!found[i]) continue;
    Status ok;
    if (i == 2) {
      if (auto r = read_headers(*found[i]); !r) ok = fail(r.error());
    } else if (i == 3) {
      if (auto r = read_body(*found[i]); !r) ok = fail(r.error());
    } else if (auto r = read_string(*found[i]); !r) {
      ok = fail(r.error());
    }
    if (!ok) return fail(ok.error());
  }
  for (std::size_t i = 0; i < 3; ++i)
    if (!found[i]) return fail(je::missing_field(kFields[i]));
  return read_fields(found[0], found[1], found[2], found[3]);
}

nlohmann::ordered_json to_json(const PelmarHttpResponse& response) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = response.status;
  out["status_text"] = response.status_text;
  auto& headers = out["headers"] = nlohmann::ordered_json::array();
  for (const auto& [name, value] : response.headers) headers.push_back({name, value});
  // ordered_json keeps its members in a vector, so adding one may move the others: the headers
  // reference must not be used from here on.
  out["url"] = response.url;
  out["body"] = response.body;
  return out;
}

// Names become lower case and equal names are put together where the first stood, values in their
// order: Set-Cookie: a, Date: d, set-cookie: b gives set-cookie a, set-cookie b, date d.
http::HeaderList collect_response_headers(const http::HeaderList& received) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& [raw_name, raw_value] : received) {
    std::string name = raw_name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    // A value with any byte outside printable ASCII and TAB is replaced by an empty one, but its
    // header stays in the list.
    const bool visible = std::all_of(raw_value.begin(), raw_value.end(), [](unsigned char c) {
      return c == '\t' || (c >= 0x20 && c <= 0x7e);
    });
    // A known name keeps its earlier position. Positions stay right while groups grows, where
    // pointers into it would not.
    auto [it, fresh] = index.try_emplace(name, groups.size());
    if (fresh) groups.push_back({name, {}});
    groups[it->second].second.push_back(visible ? raw_value : std::string());
  }
  http::HeaderList result;
  result.reserve(received.size());
  for (auto& [name, values] : groups)
    for (auto& value : values) result.emplace_back(name, std::move(value));
  return result;
}

Result<PelmarHttpResponse> pelmar_fetch(const PelmarHttpRequest& request, const FetchOptions& options) {
  if (!http::is_token(request.method)) return fail("Invalid method: invalid HTTP method");

  http::Request outgoing;
  outgoing.method = request.method;
  outgoing.url = request.url;
  outgoing.headers = request.headers;
  if (request.body) {
    outgoing.body.emplace(request.body->begin(), request.body->end());
  } else if (request.method == "POST" || request.method == "PUT") {
    outgoing.body.emplace();  // sent as content-length: 0
  }
  outgoing.user_agent = std::string(kFetchUserAgent);
  outgoing.connect_timeout = options.connect_timeout;
  outgoing.total_timeout = options.total_timeout;
  outgoing.max_redirects = 10;
  outgoing.max_body_bytes = options.max_body_bytes;
  outgoing.refuse_redirect = options.refuse_redirect;

  auto answer = http::perform(outgoing);
  if (!answer) {
    const auto& error = answer.error();
    const bool in_body = error.kind == http::ErrorKind::Body || error.kind == http::ErrorKind::TooLarge ||
                         error.kind == http::ErrorKind::Aborted;
    return fail((in_body ? "Failed to read response body: " : "Request failed: ") + error.describe());
  }
  PelmarHttpResponse response;
  // The status is not judged here: a 404 is a normal result, with "Not Found" as its text.
  response.status = answer->status;
  response.status_text = std::string(http::reason_phrase(answer->status));
  response.headers = collect_response_headers(answer->headers);
  response.url = std::move(answer->url);
  response.body.assign(answer->body.begin(), answer->body.end());
  log::info(log::kGateway, "pelmar_fetch completed method={} url={} status={} body_len={}", request.method,
            request.url, response.status, response.body.size());
  return response;
}

}  // namespace pelmar
