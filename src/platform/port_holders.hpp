#pragma once
// Which processes hold a local TCP port: sockets from /proc/net/tcp and tcp6, their owners from
// the /proc/<pid>/fd links; whether a port accepts connections. Also the parser of Windows-style
// "netstat -ano" lines.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::platform {

// Socket inodes of the /proc/net/tcp (or tcp6) table whose local port is `port`, any state.
// Lines that do not parse and sockets without an inode (time-wait) are skipped.
std::vector<unsigned long> parse_proc_net_tcp(std::string_view table, std::uint16_t port);

// True when a blocking TCP connect to the IPv4 address `host` and `port` succeeds (the connection
// is closed at once, nothing sent). A host that is not an IPv4 address gives false.
bool tcp_port_accepts(const std::string& host, std::uint16_t port);

// Every process with a descriptor on one of those sockets, in ascending pid order. Processes
// whose descriptors we may not read are not seen. With `consider`, only the processes it accepts
// have their descriptors read, which spares reading every descriptor of every process.
std::vector<pid_t> tcp_port_holders(std::uint16_t port, const std::function<bool(pid_t)>& consider = {});

// The PID field of every "netstat -ano" line that has at least five white-space separated fields,
// whose second field (the local address) ends with ":<port>" and whose fifth field is all digits,
// in line order (duplicates kept). Lines end at "\n"; a "\r" before it is dropped.
std::vector<std::string> parse_netstat_port_pids(std::string_view text, std::uint16_t port);

}  // namespace pelmar::platform
