#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1 and a free port. Each connection gets its own
// thread and may carry several requests (keep-alive). Every request is recorded; the handler
// decides the answer, which can be a canned response, raw bytes, or a head followed by a stall.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pelmar::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line, e.g. "/a?b=1"
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
  std::size_t connection = 0;  // which accepted connection carried it (0 = first)

  // First value of a header (name compared case-insensitively).
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_values(std::string_view name) const;
};

struct CannedResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent as is in place of the response built from the fields above.
  std::optional<std::string> raw;
  // After sending the head (and the first `partial_body` bytes of the body), wait this long
  // (or until the server stops) and then close the connection.
  std::chrono::milliseconds stall{0};
  std::size_t partial_body = 0;
  bool close = false;  // close the connection after this response
};

class HttpTestServer {
 public:
  using Handler = std::function<CannedResponse(const RecordedRequest&)>;
  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(std::string_view path = "/") const;
  std::vector<RecordedRequest> requests() const;
  std::size_t connection_count() const;

 private:
  void accept_loop();
  void serve(int fd, std::size_t connection);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace pelmar::testing
