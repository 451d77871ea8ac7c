#pragma once
// The program's one HTTP client set-up over libcurl. Every HTTP caller goes through perform():
// libcurl is initialised once per process, each request and each redirect hop runs on a fresh
// handle while connections stay alive in a pool keyed by origin, a loopback host or an address
// of this machine's own is always reached directly (never through a proxy), only http and https are reachable (redirects
// included), and time and size limits are always set.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmar::http {

// Header lines in order; a name may occur more than once.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kDefaultMaxBodyBytes = 64u * 1024 * 1024;

// The two ends of a connection a request is about to go over.
struct ConnectionEnds {
  std::string local_ip;
  int local_port = 0;
  std::string peer_ip;
  int peer_port = 0;
};

struct Request {
  std::string method = "GET";  // any token, sent verbatim
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;  // bytes; nullopt sends none
  // Sent when `headers` has no User-Agent of its own; empty sends none.
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{30000};
  // From the start of connecting until the last body byte, over the whole redirect chain.
  std::chrono::milliseconds total_timeout{30000};
  // Redirects followed in one chain; the next one fails. 0 answers the redirect itself.
  int max_redirects = 10;
  // Largest body held in memory; more fails with ErrorKind::TooLarge. Not used with on_body.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // When set, the final response's body goes here piece by piece instead of Response::body;
  // returning false stops the transfer with ErrorKind::Aborted.
  std::function<bool(std::string_view chunk)> on_body;
  // Called once the head of the final response has arrived (not for redirects that are
  // followed); returning false ends the transfer there, and perform answers that head with an
  // empty body.
  std::function<bool(long status, const HeaderList& headers)> on_head;
  // Asked before each redirect is followed, with the absolute location; a non-empty answer
  // refuses the redirect (ErrorKind::Redirect, with the answer as detail).
  std::function<std::string(const std::string& location)> refuse_redirect;
  // Asked for each hop once its connection stands (new or kept) and before any byte is sent; a
  // non-empty answer ends the request there (ErrorKind::Connect, the answer as detail).
  std::function<std::optional<std::string>(const ConnectionEnds& ends)> check_peer;
};

struct Response {
  long status = 0;
  std::string url;     // the final URL after redirects, normalised
  HeaderList headers;  // of the final response as received: original case, one pair per line
  std::string body;    // empty when Request::on_body took it
};

enum class ErrorKind {
  Builder,   // the request cannot be built: method, header, URL or scheme
  Connect,   // name resolution, connection or TLS failure
  Timeout,   // a time limit ran out before the response head arrived
  Redirect,  // too many redirects, or a redirect to a location that may not be followed
  Request,   // any other failure before the response head arrived
  Body,      // failure after the head arrived (the time limit included: see timed_out)
  TooLarge,  // the body passed max_body_bytes
  Aborted,   // on_body refused more data
};

struct Error {
  ErrorKind kind = ErrorKind::Request;
  bool timed_out = false;
  std::string detail;  // what went wrong, e.g. "Couldn't connect to server"
  std::string url;     // the URL concerned; empty when none
  // The final response's status when its head had arrived before the failure.
  std::optional<long> status;

  // "<kind text> for url (<url>): <detail>", e.g. "error sending request for url (http://a/):
  // Couldn't connect to server"; a request that could not be built is just "builder error".
  std::string describe() const;
};

std::expected<Response, Error> perform(const Request& request);

// A response head as curl hands it over, one line at a time.
struct ResponseHead {
  long status = 0;      // 0 until a status line gave a number
  HeaderList headers;   // one pair per header line, in order
};
enum class HeadLine { Status, Header, End };
// Reads one line of a head (its line break may be included): a status line ("HTTP/1.1 200 OK")
// starts a new head, the empty line ends it, a line starting with a space or tab continues the
// last header (obsolete folding), other lines with a colon add a header and the rest are skipped.
HeadLine read_head_line(ResponseHead& head, std::string_view line);

// A token as methods and header names must be: letters, digits and !#$%&'*+-.^_`|~, not empty.
bool is_token(std::string_view text);
// A header value may hold any byte but the control characters other than TAB.
bool is_valid_header_value(std::string_view text);
// The registry's reason phrase of a status code ("Not Found"), "" for a code without one.
std::string_view reason_phrase(long status);
// The URL in normalised text form (lower-case scheme and host, "/" for an empty path, no
// default port); the text itself when it does not parse.
std::string normalise_url(const std::string& url);

// The origin of an http or https URL: "scheme://host:port" in lower case with the scheme's
// default port written out; nothing when the URL does not parse or has another scheme.
std::optional<std::string> origin_of(const std::string& url);

}  // namespace pelmar::http
