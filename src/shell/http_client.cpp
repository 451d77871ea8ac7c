#include "shell/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "platform/port_holders.hpp"
#include "shell/http_pool.hpp"

namespace pelmar::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kTcpKeepAliveSeconds = 60;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

struct ParsedUrl {
  std::string origin;  // scheme://host:port, the pool key
  bool on_this_machine = false;  // a loopback host or an address of this machine's own
};

// An address in the URL's form (IPv6 in brackets) that is one of this machine's own.
bool is_own_address_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto end = platform::tcp_end(std::string(host), 0);
  return end && platform::is_own_address(*end);
}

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
  return ParsedUrl{fmt::format("{}://{}:{}", scheme, host, part(CURLUPART_PORT, CURLU_DEFAULT_PORT)),
                   platform::is_loopback_host(host) || is_own_address_host(host)};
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
  std::optional<std::string> refused_peer;  // check_peer's answer
};

int on_connected(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) {
  auto& t = *static_cast<Transfer*>(user);
  t.refused_peer = t.request->check_peer(ConnectionEnds{local_ip ? local_ip : "", local_port, peer_ip ? peer_ip : "", peer_port});
  return t.refused_peer ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether a head names a redirect target: libcurl follows the first Location that is not blank.
bool has_target(const HeaderList& headers) {
  return std::any_of(headers.begin(), headers.end(), [](const auto& h) {
    return iequals(h.first, "location") &&
           h.second.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
  });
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
        // A redirect without a target (no Location, or a blank one) is the answer itself, head
        // and body, for the caller to judge.
        t.redirect = t.may_follow && is_redirect_status(t.head.status) && has_target(t.head.headers);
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
  if (t.refused_peer) {
    error.kind = ErrorKind::Connect;
    error.detail = *t.refused_peer;
  } else if (t.too_large) {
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
  } else if (code == CURLE_BAD_FUNCTION_ARGUMENT && t.head.status != 0) {
    // libcurl 7.88 refuses a folded line where no header precedes it with this code, though the
    // fault is the server's answer, not our call: say so as for other malformed heads.
    error.kind = ErrorKind::Request;
    error.detail = curl_easy_strerror(CURLE_WEIRD_SERVER_REPLY);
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

// Sets up a fresh handle for one hop. Redirects are followed by perform(), hop by hop, each
// with a handle of its own.
void configure(CURL* h, const Hop& hop, const ParsedUrl& at, const Request& request, Transfer& t, Slist& header_lines,
               char* detail, std::chrono::milliseconds remaining) {
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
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
  // A peer on this machine (our gateway, a local stand-in) is never reached through a proxy: its
  // token and chat text stay here, and check_peer sees the very program that listens. Other
  // hosts follow the proxy variables, no_proxy included.
  curl_easy_setopt(h, CURLOPT_NOPROXY, at.on_this_machine ? "*" : nullptr);
  if (request.check_peer) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  }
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

// Applies a redirect to the next hop as browsers and libcurl do: 303 turns any method but HEAD
// into a GET without body, 301 and 302 do so for POST only, and 307 and 308 repeat the request.
// Credentials never go to another origin.
void redirect_hop(Hop& hop, long status, std::string location, bool other_origin) {
  const bool becomes_get = (status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST");
  if (becomes_get) {
    hop.method = "GET";
    hop.body.reset();
    remove_headers(hop.headers, {"content-type", "content-length", "content-encoding", "transfer-encoding"});
  }
  if (other_origin) remove_headers(hop.headers, {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"});
  hop.url = std::move(location);
}

std::string info_text(CURL* h, CURLINFO what) {
  char* text = nullptr;
  curl_easy_getinfo(h, what, &text);
  return text ? std::string(text) : std::string();
}

}  // namespace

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

  const auto deadline = Clock::now() + request.total_timeout;
  Hop hop{request.url, request.method, request.headers, request.body};
  ParsedUrl at = std::move(*parsed);
  int followed = 0;
  for (;;) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0)
      return std::unexpected(
          Error{.kind = ErrorKind::Timeout, .timed_out = true, .detail = "operation timed out", .url = hop.url});
    Slist header_lines;
    if (!build_header_lines(hop, header_lines))
      return std::unexpected(Error{.kind = ErrorKind::Request, .detail = "out of memory", .url = hop.url});

    Connections* connections = acquire_connections(at.origin);
    CURL* h = connections ? new_transfer(*connections) : nullptr;
    if (!h) {
      discard_connections(connections);
      return std::unexpected(Error{.kind = ErrorKind::Request, .detail = "cannot create a transfer", .url = hop.url});
    }
    Transfer t;
    t.request = &request;
    t.may_follow = request.max_redirects > 0;
    char detail[CURL_ERROR_SIZE] = {};
    configure(h, hop, at, request, t, header_lines, detail, remaining);
    const CURLcode code = run_transfer(*connections, h);
    const std::string location = t.redirect ? info_text(h, CURLINFO_REDIRECT_URL) : std::string();
    curl_easy_cleanup(h);
    // A connection left mid-response or after a failure is closed, never lent again.
    if (code == CURLE_OK)
      release_connections(at.origin, connections);
    else
      discard_connections(connections);

    if (code != CURLE_OK && t.stopped_at_head)
      return Response{.status = t.head.status, .url = normalise_url(hop.url), .headers = std::move(t.head.headers), .body = {}};
    if (code != CURLE_OK) return std::unexpected(curl_error(code, t, detail, hop.url));
    if (!t.redirect)
      return Response{.status = t.head.status, .url = normalise_url(hop.url), .headers = std::move(t.head.headers),
                      .body = std::move(t.body)};
    if (location.empty())
      return std::unexpected(Error{.kind = ErrorKind::Redirect, .detail = "the redirect has no target", .url = hop.url});

    if (followed >= request.max_redirects)
      return std::unexpected(Error{.kind = ErrorKind::Redirect, .detail = "too many redirects", .url = location});
    auto next = parse_url(location);
    if (!next) return std::unexpected(Error{.kind = ErrorKind::Redirect, .detail = next.error(), .url = location});
    if (request.refuse_redirect) {
      if (auto refusal = request.refuse_redirect(location); !refusal.empty())
        return std::unexpected(Error{.kind = ErrorKind::Redirect, .detail = std::move(refusal), .url = location});
    }
    ++followed;
    redirect_hop(hop, t.head.status, location, next->origin != at.origin);
    at = std::move(*next);
  }
}

std::optional<std::string> origin_of(const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  return std::move(parsed->origin);
}

}  // namespace pelmar::http
