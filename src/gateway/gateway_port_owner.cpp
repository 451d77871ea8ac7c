#include "gateway/gateway_port_owner.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "platform/port_holders.hpp"

namespace pelmar::gateway {

std::string foreign_port_text(std::uint16_t port) { return fmt::format("port {} is held by another user's program", port); }

std::optional<std::string> foreign_port_listener(std::uint16_t port, const std::string& host) {
  const auto to = platform::tcp_end(host, port);
  if (!to) return fmt::format("the gateway address {} is not an IP address", host);
  const auto uids = platform::listener_uids(*to);
  if (std::all_of(uids.begin(), uids.end(), [me = ::geteuid()](uid_t uid) { return uid == me; })) return std::nullopt;
  return foreign_port_text(port);
}

namespace {

std::optional<std::string> foreign_far_end(const platform::TcpEnd& near, const platform::TcpEnd& far) {
  // Any address of this machine, not just loopback, may be another local user's listener.
  if (!platform::is_own_address(far)) return std::nullopt;
  // The tables are read in pieces while sockets come and go, so one read can miss a line.
  std::optional<uid_t> uid;
  for (int read = 0; read < 3 && !uid; ++read) uid = platform::tcp_peer_uid(near, far);
  // On this machine, yet not in our tables: a socket of another network namespace cannot be, so the
  // far end has already gone.
  if (!uid) return fmt::format("the program on port {} closed the connection", far.port);
  if (*uid == ::geteuid()) return std::nullopt;
  return foreign_port_text(far.port);
}

}  // namespace

std::optional<std::string> foreign_peer(int fd) {
  const auto ends = platform::tcp_socket_ends(fd);
  if (!ends) return "the connection ended before its far end could be looked up";
  return foreign_far_end(ends->first, ends->second);
}

std::optional<std::string> foreign_peer(const http::ConnectionEnds& ends) {
  const auto near = platform::tcp_end(ends.local_ip, static_cast<std::uint16_t>(ends.local_port));
  const auto far = platform::tcp_end(ends.peer_ip, static_cast<std::uint16_t>(ends.peer_port));
  if (!near || !far) return "the connection's ends could not be read";
  return foreign_far_end(*near, *far);
}

}  // namespace pelmar::gateway
