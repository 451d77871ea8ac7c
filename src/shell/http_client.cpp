#include "shell/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace pelmar::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdleLifetime = std::chrono::seconds(90);
constexpr std::size_t kIdlePerOrigin = 10;
constexpr long kTcpKeepAliveSeconds = 60;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// libcurl's connection caches live in the handles, so finished handles are kept per origin and
// handed to the next request to the same origin. DNS answers and TLS sessions are shared by all.
class HandlePool {
 public:
  HandlePool() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  CURL* acquire(const std::string& origin) {
    std::vector<CURL*> expired;
    CURL* handle = nullptr;
    {
      std::lock_guard lock(mutex_);
      collect_expired(Clock::now(), expired);
      auto it = idle_.find(origin);
      if (it != idle_.end() && !it->second.empty()) {
        handle = it->second.back().handle;
        it->second.pop_back();
      }
    }
    for (CURL* h : expired) curl_easy_cleanup(h);
    if (handle) {
      curl_easy_reset(handle);
      return handle;
    }
    handle = curl_easy_init();
    if (handle) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    return handle;
  }

  void release(const std::string& origin, CURL* handle) {
    {
      std::lock_guard lock(mutex_);
      auto& list = idle_[origin];
      if (list.size() < kIdlePerOrigin) {
        list.push_back({handle, Clock::now()});
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  std::size_t idle_count() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [origin, list] : idle_) n += list.size();
    return n;
  }

 private:
  struct Idle {
    CURL* handle;
    Clock::time_point since;
  };

  void collect_expired(Clock::time_point now, std::vector<CURL*>& out) {
    for (auto& [origin, list] : idle_) {
      auto keep = std::partition(list.begin(), list.end(), [&](const Idle& i) { return now - i.since < kIdleLifetime; });
      for (auto it = keep; it != list.end(); ++it) out.push_back(it->handle);
      list.erase(keep, list.end());
    }
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HandlePool*>(self)->locks_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<HandlePool*>(self)->locks_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Idle>> idle_;
};

// Kept for the life of the process (never destroyed, so worker threads still in a transfer at
// exit never meet a torn-down pool).
HandlePool& pool() {
  static HandlePool* instance = new HandlePool();
  return *instance;
}

struct ParsedUrl {
  std::string origin;  // scheme://host:port, the pool key
};

// Checks that the URL parses, has a host and uses http or https.
std::expected<ParsedUrl, std::string> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::unexpected<std::string>("out of memory");
  if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected<std::string>(curl_url_strerror(rc));
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || !text) return {};
    std::string value(text);
    curl_free(text);
    return value;
  };
  std::string scheme = part(CURLUPART_SCHEME, 0);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ascii_lower);
  if (scheme != "http" && scheme != "https") return std::unexpected<std::string>("URL scheme is not allowed");
  std::string host = part(CURLUPART_HOST, 0);
  if (host.empty()) return std::unexpected<std::string>("empty host");
  std::transform(host.begin(), host.end(), host.begin(), ascii_lower);
  return ParsedUrl{fmt::format("{}://{}:{}", scheme, host, part(CURLUPART_PORT, CURLU_DEFAULT_PORT))};
}

struct Transfer {
  const Request* request = nullptr;
  bool may_follow = false;
  ResponseHead head;
  bool head_done = false;  // the head of a final (non-1xx) response has arrived
  bool redirect = false;   // that response is a redirect to follow: its body is dropped
  std::string body;
  bool too_large = false;
  bool aborted = false;
  bool stopped_at_head = false;  // on_head ended the transfer
};

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  switch (read_head_line(t.head, std::string_view(data, n))) {
    case HeadLine::Status:
      t.head_done = false;
      t.redirect = false;
      break;
    case HeadLine::End:
      if (t.head.status >= 200) {
        t.head_done = true;
        t.redirect = t.may_follow && is_redirect_status(t.head.status) && has_header(t.head.headers, "location");
        if (!t.redirect && t.request->on_head && !t.request->on_head(t.head.status, t.head.headers)) {
          t.stopped_at_head = true;
          return 0;
        }
      }
      break;
    case HeadLine::Header:
      break;
  }
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.redirect) return n;
  if (t.request->on_body) {
    if (!t.request->on_body(std::string_view(data, n))) {
      t.aborted = true;
      return 0;
    }
    return n;
  }
  if (t.body.size() + n > t.request->max_body_bytes) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append_header(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  list.release();
  list.reset(next);
  return true;
}

// One hop of a request: method, headers and body as they stand after any redirects so far.
struct Hop {
  std::string url;
  std::string method;
  HeaderList headers;
  std::optional<std::string> body;
};

Error curl_error(CURLcode code, const Transfer& t, const char* detail_buffer, const std::string& url) {
  Error error;
  error.url = url;
  error.detail = detail_buffer[0] ? detail_buffer : curl_easy_strerror(code);
  if (t.head_done && !t.redirect) error.status = t.head.status;
  if (t.too_large) {
    error.kind = ErrorKind::TooLarge;
    error.detail = fmt::format("the response body is larger than {} bytes", t.request->max_body_bytes);
  } else if (t.aborted) {
    error.kind = ErrorKind::Aborted;
    error.detail = "the receiver stopped the transfer";
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    error.timed_out = true;
    error.kind = (t.head_done && !t.redirect) ? ErrorKind::Body : ErrorKind::Timeout;
  } else if (t.head_done && !t.redirect) {
    error.kind = ErrorKind::Body;
  } else {
    // The request itself was checked before sending, so what is left here is the network's
    // or the server's fault (an HTTP/0.9 answer also shows as an unsupported protocol).
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
        error.kind = ErrorKind::Connect;
        break;
      default:
        error.kind = ErrorKind::Request;
    }
  }
  return error;
}

void configure(CURL* h, const Hop& hop, const Request& request, Transfer& t, Slist& header_lines, char* detail,
               std::chrono::milliseconds remaining) {
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(request.connect_timeout, remaining).count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kTcpKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kTcpKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleLifetime.count()));
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, static_cast<long>(kIdlePerOrigin));
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!request.user_agent.empty() && !has_header(hop.headers, "user-agent"))
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());

  if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop.method == "GET" && !hop.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (hop.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
    }
    if (hop.method != "POST" || !hop.body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_lines.get());
}

// The header lines of one hop, or false when libcurl ran out of memory.
bool build_header_lines(const Hop& hop, Slist& lines) {
  for (const auto& [name, value] : hop.headers) {
    // "Name:" would remove a header; "Name;" is libcurl's way to send one with an empty value.
    if (!append_header(lines, value.empty() ? name + ";" : name + ": " + value)) return false;
  }
  if (hop.body) {
    // libcurl would add a form content type and a 100-continue wait to any body.
    if (!has_header(hop.headers, "content-type") && !append_header(lines, "Content-Type:")) return false;
    if (!has_header(hop.headers, "expect") && !append_header(lines, "Expect:")) return false;
  }
  return true;
}

void remove_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(h.first, n); });
  });
}

// Applies a redirect to the next hop the way browsers do: 301, 302 and 303 turn into a GET
// without body (HEAD stays HEAD); 307 and 308 repeat the request. Credentials never go to
// another origin.
void redirect_hop(Hop& hop, long status, std::string location, bool other_origin) {
  if (status == 301 || status == 302 || status == 303) {
    if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
    hop.body.reset();
    remove_headers(hop.headers, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
  }
  if (other_origin) remove_headers(hop.headers, {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"});
  hop.url = std::move(location);
}

}  // namespace

HeadLine read_head_line(ResponseHead& head, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    head = ResponseHead{};
    if (auto space = line.find(' '); space != std::string_view::npos) {
      // Three digits, as curl itself requires; from_chars alone would take "-1" too.
      auto code = line.substr(space + 1, 3);
      if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        std::from_chars(code.data(), code.data() + code.size(), head.status);
    }
    return HeadLine::Status;
  }
  if (line.empty()) return HeadLine::End;
  if (line.front() == ' ' || line.front() == '\t') {  // obsolete line folding
    if (!head.headers.empty()) {
      auto& value = head.headers.back().second;
      if (!value.empty()) value += ' ';
      value += trim_ows(line);
    }
    return HeadLine::Header;
  }
  if (auto colon = line.find(':'); colon != std::string_view::npos)
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return HeadLine::Header;
}

std::string Error::describe() const {
  std::string_view kind_text;
  switch (kind) {
    case ErrorKind::Builder:
      kind_text = "builder error";
      break;
    case ErrorKind::Redirect:
      kind_text = "error following redirect";
      break;
    case ErrorKind::Body:
    case ErrorKind::TooLarge:
    case ErrorKind::Aborted:
      kind_text = "error reading response body";
      break;
    default:
      kind_text = "error sending request";
  }
  std::string text(kind_text);
  if (!url.empty()) text += fmt::format(" for url ({})", url);
  if (!detail.empty()) text += fmt::format(": {}", detail);
  return text;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool is_valid_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string normalise_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  char* text = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &text, 0) == CURLUE_OK && text) {
    std::string host(text);
    curl_free(text);
    text = nullptr;
    std::transform(host.begin(), host.end(), host.begin(), ascii_lower);
    curl_url_set(handle.get(), CURLUPART_HOST, host.c_str(), 0);
  }
  if (curl_url_get(handle.get(), CURLUPART_URL, &text, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || !text) return url;
  std::string result(text);
  curl_free(text);
  return result;
}

std::size_t idle_handle_count() { return pool().idle_count(); }

std::expected<Response, Error> perform(const Request& request) {
  auto builder_error = [](std::string detail, std::string url) {
    return std::unexpected(Error{.kind = ErrorKind::Builder, .detail = std::move(detail), .url = std::move(url)});
  };
  // Nothing is sent unless every part of the request is sound.
  if (!is_token(request.method)) return builder_error("invalid HTTP method", {});
  for (const auto& [name, value] : request.headers)
    if (!is_token(name) || !is_valid_header_value(value)) return builder_error({}, {});
  auto parsed = parse_url(request.url);
  if (!parsed) return builder_error(parsed.error(), request.url);

  auto& handles = pool();
  const auto deadline = Clock::now() + request.total_timeout;
  Hop hop{request.url, request.method, request.headers, request.body};
  std::string origin = parsed->origin;
  CURL* h = handles.acquire(origin);
  if (!h) return std::unexpected(Error{.kind = ErrorKind::Request, .detail = "cannot create a transfer", .url = request.url});

  int followed = 0;
  for (;;) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      curl_easy_cleanup(h);
      return std::unexpected(
          Error{.kind = ErrorKind::Timeout, .timed_out = true, .detail = "operation timed out", .url = hop.url});
    }
    Slist header_lines;
    if (!build_header_lines(hop, header_lines)) {
      curl_easy_cleanup(h);
      return std::unexpected(Error{.kind = ErrorKind::Request, .detail = "out of memory", .url = hop.url});
    }
    Transfer t;
    t.request = &request;
    t.may_follow = request.max_redirects > 0;
    char detail[CURL_ERROR_SIZE] = {};
    configure(h, hop, request, t, header_lines, detail, remaining);
    const CURLcode code = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK && t.stopped_at_head) {
      Response response{.status = t.head.status, .url = normalise_url(hop.url), .headers = std::move(t.head.headers), .body = {}};
      curl_easy_cleanup(h);  // the connection is left mid-response
      return response;
    }
    if (code != CURLE_OK) {
      Error error = curl_error(code, t, detail, hop.url);
      curl_easy_cleanup(h);
      return std::unexpected(std::move(error));
    }
    char* location = nullptr;
    if (t.redirect) curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!t.redirect || !location) {
      Response response{.status = t.head.status, .url = normalise_url(hop.url), .headers = std::move(t.head.headers),
                        .body = std::move(t.body)};
      handles.release(origin, h);
      return response;
    }
    std::string next(location);
    if (followed >= request.max_redirects) {
      curl_easy_cleanup(h);
      return std::unexpected(Error{.kind = ErrorKind::Redirect, .detail = "too many redirects", .url = next});
    }
    auto next_parsed = parse_url(next);
    if (!next_parsed) {
      curl_easy_cleanup(h);
      return std::unexpected(Error{.kind = ErrorKind::Redirect, .detail = next_parsed.error(), .url = next});
    }
    if (request.refuse_redirect) {
      if (auto refusal = request.refuse_redirect(next); !refusal.empty()) {
        curl_easy_cleanup(h);
        return std::unexpected(Error{.kind = ErrorKind::Redirect, .detail = std::move(refusal), .url = next});
      }
    }
    ++followed;
    redirect_hop(hop, t.head.status, std::move(next), next_parsed->origin != origin);
    origin = next_parsed->origin;
  }
}

}  // namespace pelmar::http
