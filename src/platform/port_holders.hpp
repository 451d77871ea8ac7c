#pragma once
// Which processes hold a local TCP port: sockets from /proc/net/tcp and tcp6, their owners from
// the /proc/<pid>/fd links; which user owns the listener on a local address or the far end of a
// connection on this machine; whether a port accepts connections. Also the parser of Windows-style
// "netstat -ano" lines.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::platform {

// Socket inodes of the /proc/net/tcp (or tcp6) table whose local port is `port`, any state.
// Lines that do not parse and sockets without an inode (time-wait) are skipped.
std::vector<unsigned long> parse_proc_net_tcp(std::string_view table, std::uint16_t port);

// One end of a TCP socket: the address as IPv6 bytes (an IPv4 address as ::ffff:a.b.c.d) and
// the port.
struct TcpEnd {
  std::array<unsigned char, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEnd&) const = default;
};

// One line of the /proc/net/tcp (or tcp6) table.
struct ProcTcpSocket {
  TcpEnd local;
  TcpEnd remote;
  unsigned state = 0;  // 0x0A: listening
  uid_t uid = 0;       // the user that made the socket (an accepted one: the listener's)
  unsigned long inode = 0;
};

// Every line of a table (tcp or tcp6) that parses; the others are skipped.
std::vector<ProcTcpSocket> parse_proc_net_tcp_sockets(std::string_view table);

// The users owning the listening sockets that take connections to `to` (its address and port):
// bound to that address or to the any-address of its family, from the texts of the two tables,
// each user once, in ascending order. A listener on another address of 127/8 is not among them.
std::vector<uid_t> listener_uids(std::string_view tcp, std::string_view tcp6, const TcpEnd& to);
// The same from this process's network namespace.
std::vector<uid_t> listener_uids(const TcpEnd& to);

// Whether an address is this machine's own: loopback, or one of its interfaces' addresses (in
// this process's network namespace). A connection there never leaves the machine.
bool is_own_address(const TcpEnd& end);

// The user owning the far end of a connection whose near end is `near` and far end `far`: the
// table entry with those ends swapped. Nothing when neither table has it.
std::optional<uid_t> tcp_peer_uid(std::string_view tcp, std::string_view tcp6, const TcpEnd& near, const TcpEnd& far);
// The same from this process's network namespace.
std::optional<uid_t> tcp_peer_uid(const TcpEnd& near, const TcpEnd& far);
// The same for a connected socket of ours.
std::optional<uid_t> tcp_peer_uid(int fd);

// An end from an address in text ("127.0.0.1", "::1") and a port; nothing when the text is no
// address.
std::optional<TcpEnd> tcp_end(const std::string& address, std::uint16_t port);

// The ends of a connected socket (near, far); nothing when it is not connected.
std::optional<std::pair<TcpEnd, TcpEnd>> tcp_socket_ends(int fd);
// What counts as this machine's loopback, for every caller: an end on 127.0.0.0/8 (as
// ::ffff:127.x.y.z) or ::1.
bool is_loopback(const TcpEnd& end);
// A host as a URL gives it (IPv6 in brackets, any case): localhost, or an address that is_loopback
// takes.
bool is_loopback_host(std::string_view host);

// True when a TCP connect to the IPv4 address `host` and `port` succeeds within `limit` (the
// connection is closed at once, nothing sent). A host that is not an IPv4 address gives false.
bool tcp_port_accepts(const std::string& host, std::uint16_t port,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3'000));

// Every process with a descriptor on one of those sockets, in ascending pid order. Processes
// whose descriptors we may not read are not seen. With `consider`, only the processes it accepts
// have their descriptors read, which spares reading every descriptor of every process.
std::vector<pid_t> tcp_port_holders(std::uint16_t port, const std::function<bool(pid_t)>& consider = {});

// The PID field of every "netstat -ano" line that has at least five white-space separated fields,
// whose second field (the local address) ends with ":<port>" and whose fifth field is all digits,
// in line order (duplicates kept). Lines end at "\n"; a "\r" before it is dropped.
std::vector<std::string> parse_netstat_port_pids(std::string_view text, std::uint16_t port);

}  // namespace pelmar::platform
