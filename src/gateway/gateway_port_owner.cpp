#include "gateway/gateway_port_owner.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "platform/port_holders.hpp"

namespace pelmar::gateway {

std::string foreign_port_text(std::uint16_t port) { return fmt::format("port {} is held by another user's program", port); }

std::optional<std::string> foreign_port_listener(std::uint16_t port) {
  const auto uids = platform::loopback_listener_uids(port);
  if (std::all_of(uids.begin(), uids.end(), [me = ::geteuid()](uid_t uid) { return uid == me; })) return std::nullopt;
  return foreign_port_text(port);
}

std::optional<std::string> foreign_peer(int fd) {
  const auto ends = platform::tcp_socket_ends(fd);
  if (!ends) return "the connection ended before its far end could be looked up";
  if (!platform::is_loopback(ends->second)) return std::nullopt;
  // The tables are read in pieces while sockets come and go, so one read can miss a line.
  std::optional<uid_t> uid;
  for (int read = 0; read < 3 && !uid; ++read) uid = platform::tcp_peer_uid(fd);
  // Loopback, yet not in our tables: a socket of another network namespace cannot be, so the
  // far end has already gone.
  if (!uid) return fmt::format("the program on port {} closed the connection", ends->second.port);
  if (*uid == ::geteuid()) return std::nullopt;
  return foreign_port_text(ends->second.port);
}

}  // namespace pelmar::gateway
