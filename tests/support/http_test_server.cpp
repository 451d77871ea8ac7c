/*
 * Accepts loopback connections on one thread and serves each on a worker of its own, which cuts
 * requests out of a byte buffer, records them, asks the handler for the answer and writes it. One
 * mutex guards the stop flag, the open descriptors, the recorded requests, the connection count
 * and the worker list. The handler runs without that mutex, so it may call requests(), but
 * handlers of different connections can run at the same time. Destruction sets the flag, shuts the
 * sockets down to wake blocked calls, then joins the acceptor before the workers.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <stdexcept>

namespace pelmar::testing {
namespace {

// std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F can
// be, hence the casts. The size check comes first because std::equal reads b for the whole length
// of a.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// send may take only part of the data, so the loop drops what went out and goes on. MSG_NOSIGNAL
// turns a write to a closed peer into an error instead of a SIGPIPE that would end the test
// process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) values.push_back(v);
  return values;
}

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Only shut down here, not closed: the worker still uses the descriptor and closes it itself.
    // Its blocked recv returns and the worker ends.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended no worker can be added, so the list taken below is complete.
  acceptor_.join();
  ::close(listen_fd_);
  // The threads are joined without the lock, since each worker needs the mutex to finish.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

std::string HttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpTestServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void HttpTestServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // A connection accepted while the destructor was setting the flag missed its shutdown loop; a
    // worker started for it could block in recv and hold up the join.
    if (stopping_) {
      ::close(fd);
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    open_fds_.push_back(fd);
    const std::size_t id = connections_++;
    workers_.emplace_back([this, fd, id] { serve(fd, id); });
  }
}

// Serves one connection until it ends. The buffer outlives a request, so bytes read past one body
// are the start of the next request.
void HttpTestServer::serve(int fd, std::size_t connection) {
  std::string buffer;
  auto read_more = [&]() {
    char chunk[16384];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  };
  auto stopping = [&] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  for (;;) {
    size_t head_end;
    // A head may arrive in pieces, so reading goes on until its blank line is in the buffer.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!read_more()) goto done;
    {
      RecordedRequest request;
      request.connection = connection;
      std::string_view head(buffer.data(), head_end);
      size_t line_end = head.find("\r\n");
      std::string_view request_line = head.substr(0, line_end);
      // For "GET /a?b=1 HTTP/1.1" sp1 is 3 and sp2 is 10, so the method is the first 3 characters
      // and the target the 6 from index 4.
      size_t sp1 = request_line.find(' ');
      size_t sp2 = request_line.find(' ', sp1 + 1);
      request.method = std::string(request_line.substr(0, sp1));
      request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
      size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        size_t next = head.find("\r\n", pos);
        // The last header has no line end inside `head`; pos then lands past the end and the loop
        // stops.
        if (next == std::string_view::npos) next = head.size();
        std::string_view line = head.substr(pos, next - pos);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
          std::string_view value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
          request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        pos = next + 2;
      }
      // `head` and the views cut from it point into the buffer and are invalid from here on; the
      // request holds copies.
      buffer.erase(0, head_end + 4);
      size_t length = 0;
      if (auto cl = request.header("content-length")) length = std::stoul(*cl);
      while (buffer.size() < length)
        if (!read_more()) goto done;
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        // Recorded before the handler runs, so a client that has its answer finds the request in
        // requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      CannedResponse response = handler_(request);
      std::string out;
      if (response.raw) {
        out = *response.raw;
      } else {
        out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        bool has_length = false;
        for (const auto& [n, v] : response.headers) {
          out += n + ": " + v + "\r\n";
          if (iequal(n, "content-length") || iequal(n, "transfer-encoding")) has_length = true;
        }
        // On a kept-alive connection the client needs a length to know where the body ends. A
        // handler that sets either framing header keeps its own.
        if (!has_length) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        if (response.close) out += "Connection: close\r\n";
        out += "\r\n";
        if (response.stall.count() > 0) {
          // The announced length is still that of the full body: with 10 bytes and partial_body 3,
          // the client waits for 7 more.
          out += response.body.substr(0, response.partial_body);
        } else if (request.method != "HEAD") {
          out += response.body;
        }
      }
      if (!send_all(fd, out)) goto done;
      if (response.stall.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + response.stall;
        while (std::chrono::steady_clock::now() < until && !stopping()) {
          // Polling in slices of 20 ms lets the loop notice a stopping server or a client that
          // hung up long before a long stall is over.
          pollfd p{fd, POLLIN, 0};
          ::poll(&p, 1, 20);
          if (p.revents & (POLLHUP | POLLERR)) break;
          if (p.revents & POLLIN) {
            char sink[512];
            if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
          }
        }
        goto done;
      }
      if (response.close || response.raw) goto done;
    }
  }
done:
  // Erased and closed under one lock, so the destructor can't shut down a descriptor number that
  // was already closed and reused.
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

}  // namespace pelmar::testing
