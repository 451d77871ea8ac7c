#pragma once
// Whose program answers on the gateway's port. The token goes only to a program of this user:
// another local user who listens there first never gets it.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/http_client.hpp"

namespace pelmar::gateway {

// "port N is held by another user's program".
std::string foreign_port_text(std::uint16_t port);

// The failure text when a listener that takes connections to `host` (an IP address, the one
// the connection uses) on `port` belongs to another user; nothing when every such listener is
// ours (or there is none). Listeners on other addresses are no concern of that connection.
std::optional<std::string> foreign_port_listener(std::uint16_t port, const std::string& host = "127.0.0.1");

// The same for the far end of a connected socket of ours: nothing when it is not on this
// machine (neither loopback nor one of its own addresses) or belongs to this user.
std::optional<std::string> foreign_peer(int fd);
// The same for an HTTP request's connection (http::Request::check_peer): the gateway's token
// goes only to a program of this user.
std::optional<std::string> foreign_peer(const http::ConnectionEnds& ends);

}  // namespace pelmar::gateway
