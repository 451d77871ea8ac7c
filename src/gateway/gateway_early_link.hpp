#pragma once
// The network-thread side of an EarlySocket: the socket being opened or holding its challenge,
// until a handshake takes it. Internal to the connection code.
#include "gateway/gateway_link.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>

namespace pelmar::gateway::detail {

class EarlyLink {
 public:
  explicit EarlyLink(boost::asio::any_io_executor executor) : executor_(executor), settled_(executor) {}

  boost::asio::any_io_executor executor() const { return executor_; }
  bool usable() const { return link_ && challenge_ && link_->open_for_handshake(); }
  bool opening() const { return opening_; }

  // A new socket replaces one that ended.
  std::shared_ptr<Link> begin(std::size_t capacity);
  void settle(const std::shared_ptr<Link>& link, std::optional<Incoming> challenge);

  struct Taken {
    std::shared_ptr<Link> link;
    Incoming challenge;
  };
  // Waits for an opening under way until `deadline`; the socket with its challenge, or nothing
  // when none is usable then (an opening that is still under way is given up).
  boost::asio::awaitable<std::optional<Taken>> take(Clock::time_point deadline);
  void close();

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer settled_;
  std::shared_ptr<Link> link_;
  std::optional<Incoming> challenge_;
  bool opening_ = false;
};

}  // namespace pelmar::gateway::detail
