#pragma once
// A scripted stand-in for the gateway: a WebSocket server on 127.0.0.1 (port 0) with its own
// network thread. Tests accept connections and send or read frames one step at a time.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmar::testing {

class FakeGateway {
 public:
  struct Received {
    enum class Kind { Text, Binary, Ended } kind;
    std::string data;  // the frame, or for Ended the reason the connection ended
  };

  class Connection {
   public:
    struct Impl;
    explicit Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    ~Connection();
    bool send_text(const std::string& text);
    bool send_binary(const std::string& data);
    bool send_ping(const std::string& payload = {});
    // A closing frame with this reason (none when empty).
    bool close(const std::string& reason = {});
    // Drops the TCP connection with a reset, without a closing frame.
    void reset();
    // Sends every text in order, as one write of back-to-back frames.
    bool send_all(const std::vector<std::string>& texts);
    // The next frame from the client; Ended once the client's side is gone or the wait ran out.
    Received read(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Challenge, connect request, accepted hello. Returns the connect request's text.
    std::string accept_handshake();
    // From now on answers every request frame with {"id", "payload", "type": "res"} by itself.
    void answer_requests(nlohmann::json payload);
    // While held, the server reads nothing more from the client (after the frame it is reading),
    // so the client's writes back up in the socket buffers.
    void hold_reading(bool held);
    // The client's port of this connection.
    std::uint16_t peer_port() const;
    // True once the client closed or dropped the connection.
    bool wait_ended(std::chrono::milliseconds limit = std::chrono::seconds(10));

   private:
    std::shared_ptr<Impl> impl_;
  };

  FakeGateway();
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::uint16_t port() const;
  std::string url() const;
  // The next client that completed the WebSocket upgrade; nullptr when the wait ran out.
  std::unique_ptr<Connection> accept(std::chrono::milliseconds limit = std::chrono::seconds(10));

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace pelmar::testing
