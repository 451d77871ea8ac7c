// The pure text rules of the HTTP client: response head lines, tokens and header values,
// reason phrases and error texts.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>

#include "shell/http_client.hpp"

namespace pelmar::http {
namespace {

// Blanks go from both ends but line breaks only from the back, so " \tgzip \r\n" becomes "gzip"
// and a text of blanks becomes empty. The answer is a view into the caller's bytes and lives no
// longer than they do.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

HeadLine read_head_line(ResponseHead& head, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Starting afresh keeps the headers of an earlier head, such as a 100 Continue or a redirect,
    // out of the one that follows.
    head = ResponseHead{};
    if (auto space = line.find(' '); space != std::string_view::npos) {
      // Three digits, as curl itself requires; from_chars alone would take "-1" too.
      auto code = line.substr(space + 1, 3);
      // For "HTTP/2 204" the three characters after the first space give 204. A shorter code such
      // as "20" leaves status at 0.
      if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        std::from_chars(code.data(), code.data() + code.size(), head.status);
    }
    return HeadLine::Status;
  }
  // The line break is already stripped, so a bare "\r\n" arrives here as the end of the head.
  if (line.empty()) return HeadLine::End;
  if (line.front() == ' ' || line.front() == '\t') {  // obsolete line folding
    // After "X: a", the line "  b" makes the value "a b". A continuation with no header before it
    // is dropped.
    if (!head.headers.empty()) {
      auto& value = head.headers.back().second;
      if (!value.empty()) value += ' ';
      value += trim_ows(line);
    }
    return HeadLine::Header;
  }
  // Only the first colon splits, so "Host: a:80" keeps the second one in its value. A line without
  // a colon adds nothing but is still answered as Header.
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
    // Connect, Timeout and Request, the failures from before the response head, share this text.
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
  // Unsigned bytes matter: as signed char, 0x80 and above would be negative and count as control
  // characters. CR and LF are refused, so a value cannot start a new header line; an empty value
  // passes.
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

namespace {

struct Reason {
  long status;
  std::string_view text;
};

// The registry's phrases, by code.
constexpr Reason kReasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"}, {200, "OK"},
    {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
    {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
    {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
    {412, "Precondition Failed"}, {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {421, "Misdirected Request"},
    {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
    {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
    {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
    {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
};
// The build stops when an entry is added out of order. Equal codes would pass, and the search
// would then find the first of them.
static_assert(std::ranges::is_sorted(kReasons, {}, &Reason::status), "reason_phrase searches by code");

}  // namespace

std::string_view reason_phrase(long status) {
  auto it = std::lower_bound(std::begin(kReasons), std::end(kReasons), status,
                             [](const Reason& r, long code) { return r.status < code; });
  // lower_bound gives the first code not below status: 306 stops at 307 and so has no phrase, and
  // a code past 511 reaches the end, which must be tested before it is read.
  return it != std::end(kReasons) && it->status == status ? it->text : std::string_view();
}

}  // namespace pelmar::http
