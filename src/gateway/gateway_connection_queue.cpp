#include "gateway/gateway_connection_queue.hpp"

#include <boost/system/error_code.hpp>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pelmar::gateway::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
using net::ip::tcp;

namespace {

// Masking keys from the system's random source, fetched for many frames at a time: a request
// then costs no system call of its own for its key.
void next_mask(unsigned char (&mask)[4]) {
  thread_local std::array<unsigned char, 256> pool;
  thread_local std::size_t used = pool.size();
  if (used == pool.size()) {
    arc4random_buf(pool.data(), pool.size());
    used = 0;
  }
  std::memcpy(mask, pool.data() + used, sizeof mask);
  used += sizeof mask;
}

beast::error_code system_error(int error) { return beast::error_code(error, boost::system::system_category()); }

}  // namespace

// Frame layout as in RFC 6455, section 5.2: FIN and opcode, masked length, key, payload.
std::string client_text_frame(std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x81));  // FIN, text
  const std::uint64_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    frame.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xff));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  unsigned char mask[4];
  next_mask(mask);
  frame.append(reinterpret_cast<const char*>(mask), sizeof mask);
  const std::size_t at = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < n; ++i) frame[at + i] = static_cast<char>(frame[at + i] ^ mask[i % 4]);
  return frame;
}

void SendGate::open(tcp::socket& socket, std::weak_ptr<void> owner) {
  std::lock_guard lock(mutex_);
  owner_ = std::move(owner);
  socket_ = &socket;
  fd_ = socket.native_handle();
}

Status SendGate::send_request(std::string frame) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return closed_ || requests_queued_ < capacity_; });
  if (closed_) return fail("channel closed");
  (void)write_or_queue(std::move(frame), true);  // a failed write is reported by the connection
  return {};
}

beast::error_code SendGate::send_stream_bytes(std::string bytes) {
  std::unique_lock lock(mutex_);
  if (closed_) return net::error::operation_aborted;
  if (int error = write_or_queue(std::move(bytes), false)) return system_error(error);
  return {};
}

void SendGate::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    requests_queued_ = 0;
    fd_ = -1;
    socket_ = nullptr;
  }
  room_.notify_all();
}

// Writes what the socket takes now; the number of bytes, or -errno.
long SendGate::write_now(const std::string& bytes, std::size_t from) {
  for (;;) {
    ssize_t n = ::send(fd_, bytes.data() + from, bytes.size() - from, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -errno;
  }
}

// Under the lock. 0, or the errno of a write that failed at once.
int SendGate::write_or_queue(std::string bytes, bool request) {
  if (failed_) return EPIPE;  // the connection is ending and reports why
  std::size_t sent = 0;
  if (queue_.empty() && fd_ >= 0) {
    long n = write_now(bytes, 0);
    if (n < 0) {
      fail_write(static_cast<int>(-n));
      return static_cast<int>(-n);
    }
    sent = static_cast<std::size_t>(n);
    if (sent == bytes.size()) return 0;
  }
  queue_.push_back({std::move(bytes), sent, request});
  if (request) ++requests_queued_;
  if (queue_.size() == 1) net::post(executor_, [this, owner = owner_] {
    if (auto alive = owner.lock()) drain();
  });
  return 0;
}

// Network thread: writes the queue out, waiting for the socket where it is full.
void SendGate::drain() {
  std::unique_lock lock(mutex_);
  bool freed = false;
  while (!queue_.empty() && fd_ >= 0 && !failed_) {
    Pending& front = queue_.front();
    long n = write_now(front.bytes, front.sent);
    if (n < 0) {
      fail_write(static_cast<int>(-n));
      break;
    }
    front.sent += static_cast<std::size_t>(n);
    if (front.sent < front.bytes.size()) {
      socket_->async_wait(tcp::socket::wait_write, [this, owner = owner_](beast::error_code ec) {
        if (auto alive = owner.lock(); alive && !ec) drain();
      });
      break;
    }
    if (front.request) {
      --requests_queued_;
      freed = true;
    }
    queue_.pop_front();
  }
  lock.unlock();
  if (freed) room_.notify_all();
}

// Under the lock.
void SendGate::fail_write(int error) {
  failed_ = true;
  std::string text = system_error(error).message();
  net::post(executor_, [this, owner = owner_, text = std::move(text)] {
    if (auto alive = owner.lock(); alive && on_write_error) on_write_error(text);
  });
}

}  // namespace pelmar::gateway::detail
