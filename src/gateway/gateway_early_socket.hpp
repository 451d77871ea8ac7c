#pragma once
// A WebSocket opened while the gateway starts: upgraded, with its challenge read, so the
// handshake sends its connect request the moment the gateway is ready instead of opening a
// socket then. The connect flight opens it; the handshake takes it (gateway_early_link.hpp).
#include <memory>
#include <string>

namespace pelmar::gateway {

class GatewayClient;

namespace detail {
class EarlyLink;
}

class EarlySocket {
 public:
  EarlySocket() = default;
  // What no handshake took is closed when this goes; it must not outlive the client.
  ~EarlySocket();
  EarlySocket(const EarlySocket&) = delete;
  EarlySocket& operator=(const EarlySocket&) = delete;

  // Opens one to `url` on the client's network thread, unless one is opening or still open
  // (the gateway closes a socket that waits too long for its handshake).
  void open(const GatewayClient& client, const std::string& url);
  const std::shared_ptr<detail::EarlyLink>& link() const { return link_; }

 private:
  std::shared_ptr<detail::EarlyLink> link_;
};

}  // namespace pelmar::gateway
