/*
 * Finds out who is behind a TCP port or connection by parsing the kernel's socket tables, and
 * probes ports by connecting. Addresses are brought into one 16-byte network-order form, with IPv4
 * stored as ::ffff:a.b.c.d, so rows of both tables compare byte by byte. The overloads that take
 * table text do the matching; those without it read /proc and delegate to them. Finding the
 * holding processes takes a second step, from socket inodes to the descriptor links of each
 * process.
 */
#include "platform/port_holders.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <filesystem>
#include <set>

#include "common/file_io.hpp"

namespace pelmar::platform {

// Takes a numeric IPv4 address only: a host name or an IPv6 address gives false without a
// connection attempt.
bool tcp_port_accepts(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  // Non-blocking, so a listener whose queue is full (its SYNs dropped) costs `limit`, not minutes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (!accepted && errno == EINPROGRESS) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Recomputed on each pass, so signals that interrupt poll don't stretch the total wait. It
      // is clamped to 0 below because poll takes a negative timeout as "wait forever".
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd watch{.fd = fd, .events = POLLOUT, .revents = 0};
      const int ready = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        int error = 0;
        socklen_t size = sizeof error;
        // A socket turns writable when the connect fails as well; SO_ERROR tells a refusal from a
        // success.
        accepted = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return accepted;
}

namespace {

// Splits on runs of blanks without producing empty fields: "  0: 0100007F:1F90" gives "0:" and
// "0100007F:1F90". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f'))
      ++i;
    size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f'))
      ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Calls f for each line without its line ending. Empty lines are passed on, a last line without a
// newline counts, and a final newline adds no extra line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t start = 0;
  while (start < text.size()) {
    auto stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    auto line = text.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    start = stop + 1;
  }
}

}  // namespace

namespace {

// Succeeds only when the whole text is hex digits that fit T: "1F90" gives 8080, while "10000"
// overflows a 16-bit port and fails.
template <class T>
bool parse_hex(std::string_view text, T& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return error == std::errc{} && end == text.data() + text.size();
}

// "0100007F:4965": the address as the kernel prints it (32-bit words in host order), the port.
// An IPv4 address has 8 digits, an IPv6 address 32.
std::optional<TcpEnd> parse_end(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto address = text.substr(0, colon);
  TcpEnd end;
  if (!parse_hex(text.substr(colon + 1), end.port)) return std::nullopt;
  // Just these two lengths get through, so the loop below reads one or four whole words.
  if (address.size() != 32 && address.size() != 8) return std::nullopt;
  const bool ipv6 = address.size() == 32;
  if (!ipv6) {
    end.address[10] = end.address[11] = 0xff;
  }
  for (std::size_t word = 0; word < address.size() / 8; ++word) {
    std::uint32_t value = 0;
    if (!parse_hex(address.substr(word * 8, 8), value)) return std::nullopt;
    // Copying the word in host order restores the network byte order: on a little-endian machine
    // "0100007F" becomes the number 0x0100007F, stored as 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(end.address.data() + (ipv6 ? word * 4 : 12), &value, 4);
  }
  return end;
}

// Any family other than AF_INET is read as IPv6, so callers must check the family first. The
// address bytes are already in network order; only the port needs converting.
TcpEnd end_of(const sockaddr_storage& addr) {
  TcpEnd end;
  if (addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
    end.address[10] = end.address[11] = 0xff;
    std::memcpy(end.address.data() + 12, &v4.sin_addr, 4);
    end.port = ntohs(v4.sin_port);
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
    std::memcpy(end.address.data(), &v6.sin6_addr, 16);
    end.port = ntohs(v6.sin6_port);
  }
  return end;
}

bool is_v4_mapped(const TcpEnd& end) {
  static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(end.address.data(), prefix, 12) == 0;
}

bool all_zero(const unsigned char* from, const unsigned char* to) {
  return std::all_of(from, to, [](unsigned char b) { return b == 0; });
}

// A listener bound to `bound` takes connections to `to`: the same address, or the any-address
// of its family (:: takes IPv4 too, as a dual-stack socket does; the tables do not tell).
bool takes_connections_to(const TcpEnd& bound, const TcpEnd& to) {
  if (bound.address == to.address) return true;
  if (all_zero(bound.address.data(), bound.address.data() + 16)) return true;  // ::
  return is_v4_mapped(bound) && is_v4_mapped(to) && all_zero(bound.address.data() + 12, bound.address.data() + 16);
}

constexpr unsigned kListen = 0x0A;

}  // namespace

bool is_loopback(const TcpEnd& end) {
  static constexpr std::array<unsigned char, 16> v6_loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return end.address == v6_loopback || (is_v4_mapped(end) && end.address[12] == 127);
}

bool is_loopback_host(std::string_view host) {
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name == "localhost" || name == "localhost.") return true;
  const auto end = tcp_end(name, 0);
  return end && is_loopback(*end);
}

// A line that does not parse is skipped without ending the scan. The heading drops out this way,
// as "local_address" has no colon.
std::vector<ProcTcpSocket> parse_proc_net_tcp_sockets(std::string_view table) {
  std::vector<ProcTcpSocket> sockets;
  for_each_line(table, [&](std::string_view line) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    auto f = fields_of(line);
    // The queue pair and the timer pair are one field each, which puts the uid at index 7 and the
    // inode at index 9.
    if (f.size() < 10) return;
    auto local = parse_end(f[1]);
    auto remote = parse_end(f[2]);
    ProcTcpSocket socket;
    if (!local || !remote || !parse_hex(f[3], socket.state)) return;
    socket.local = *local;
    socket.remote = *remote;
    auto [ue, uerr] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), socket.uid);
    if (uerr != std::errc{} || ue != f[7].data() + f[7].size()) return;
    auto [ie, ierr] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), socket.inode);
    if (ierr != std::errc{} || ie != f[9].data() + f[9].size()) return;
    sockets.push_back(socket);
  });
  return sockets;
}

// Matches the local port in any state, so established connections count along with listeners.
// Inode 0 is left out because it identifies no socket, as with connections in TIME_WAIT.
std::vector<unsigned long> parse_proc_net_tcp(std::string_view table, std::uint16_t port) {
  std::vector<unsigned long> inodes;
  for (const auto& socket : parse_proc_net_tcp_sockets(table))
    if (socket.local.port == port && socket.inode != 0) inodes.push_back(socket.inode);
  return inodes;
}

std::vector<uid_t> listener_uids(std::string_view tcp, std::string_view tcp6, const TcpEnd& to) {
  std::set<uid_t> uids;
  for (std::string_view table : {tcp, tcp6})
    for (const auto& socket : parse_proc_net_tcp_sockets(table))
      if (socket.state == kListen && socket.local.port == to.port && takes_connections_to(socket.local, to))
        uids.insert(socket.uid);
  return {uids.begin(), uids.end()};
}

std::vector<uid_t> listener_uids(const TcpEnd& to) {
  return listener_uids(read_file_or_empty("/proc/net/tcp"), read_file_or_empty("/proc/net/tcp6"), to);
}

bool is_own_address(const TcpEnd& end) {
  if (is_loopback(end)) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool own = false;
  for (const ifaddrs* entry = list; entry && !own; entry = entry->ifa_next) {
    const sockaddr* addr = entry->ifa_addr;
    if (!addr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6)) continue;
    sockaddr_storage storage{};
    // Copies only the size that belongs to the family; reading a full sockaddr_storage could run
    // past the entry.
    std::memcpy(&storage, addr, addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    own = end_of(storage).address == end.address;
  }
  ::freeifaddrs(list);
  return own;
}

std::optional<uid_t> tcp_peer_uid(std::string_view tcp, std::string_view tcp6, const TcpEnd& near, const TcpEnd& far) {
  for (std::string_view table : {tcp, tcp6})
    for (const auto& socket : parse_proc_net_tcp_sockets(table))
      if (socket.local == far && socket.remote == near) return socket.uid;
  return std::nullopt;
}

// The socket's own end comes first and the peer's second. An unconnected socket has no peer, which
// gives nothing.
std::optional<std::pair<TcpEnd, TcpEnd>> tcp_socket_ends(int fd) {
  sockaddr_storage near{}, far{};
  socklen_t near_size = sizeof near, far_size = sizeof far;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&near), &near_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&far), &far_size) != 0)
    return std::nullopt;
  if ((near.ss_family != AF_INET && near.ss_family != AF_INET6) || far.ss_family != near.ss_family) return std::nullopt;
  return std::pair{end_of(near), end_of(far)};
}

std::optional<uid_t> tcp_peer_uid(const TcpEnd& near, const TcpEnd& far) {
  return tcp_peer_uid(read_file_or_empty("/proc/net/tcp"), read_file_or_empty("/proc/net/tcp6"), near, far);
}

std::optional<uid_t> tcp_peer_uid(int fd) {
  auto ends = tcp_socket_ends(fd);
  if (!ends) return std::nullopt;
  return tcp_peer_uid(ends->first, ends->second);
}

std::optional<TcpEnd> tcp_end(const std::string& address, std::uint16_t port) {
  TcpEnd end;
  end.port = port;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    end.address[10] = end.address[11] = 0xff;
    std::memcpy(end.address.data() + 12, &v4, sizeof v4);
    return end;
  }
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    std::memcpy(end.address.data(), &v6, sizeof v6);
    return end;
  }
  return std::nullopt;
}

// Collects the port's socket inodes, then searches /proc/<pid>/fd for links such as
// "socket:[12345]". `consider` can rule out a process before its descriptors are listed; an empty
// function admits all. Processes whose fd folder cannot be opened are passed over, so a holder may
// be absent from the result.
std::vector<pid_t> tcp_port_holders(std::uint16_t port, const std::function<bool(pid_t)>& consider) {
  std::set<std::string> wanted;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    for (auto inode : parse_proc_net_tcp(read_file_or_empty(table), port)) wanted.insert("socket:[" + std::to_string(inode) + "]");
  std::vector<pid_t> holders;
  if (wanted.empty()) return holders;
  std::error_code ec;
  // Processes come and go while we look: every step tolerates a vanished entry.
  std::filesystem::directory_iterator procs("/proc", ec), end_of_procs;
  for (; !ec && procs != end_of_procs; procs.increment(ec)) {
    const auto& entry = *procs;
    const auto leaf = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, err] = std::from_chars(leaf.data(), leaf.data() + leaf.size(), pid);
    // Only wholly numeric names are processes; "self" and "net" are skipped.
    if (err != std::errc{} || end != leaf.data() + leaf.size() || pid <= 0) continue;
    if (consider && !consider(pid)) continue;
    std::error_code fd_ec;
    std::filesystem::directory_iterator fds(entry.path() / "fd", fd_ec), end_of_fds;
    for (; !fd_ec && fds != end_of_fds; fds.increment(fd_ec)) {
      std::error_code link_ec;
      const auto target = std::filesystem::read_symlink(fds->path(), link_ec);
      if (!link_ec && wanted.contains(target.string())) {
        holders.push_back(pid);
        // One match is enough, and stopping here keeps each pid in the list once.
        break;
      }
    }
  }
  std::sort(holders.begin(), holders.end());
  return holders;
}

std::vector<std::string> parse_netstat_port_pids(std::string_view text, std::uint16_t port) {
  std::vector<std::string> pids;
  const std::string suffix = ":" + std::to_string(port);
  for_each_line(text, [&](std::string_view line) {
    auto f = fields_of(line);
    if (f.size() < 5 || !f[1].ends_with(suffix)) return;
    const auto pid = f[4];
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    pids.emplace_back(pid);
  });
  return pids;
}

}  // namespace pelmar::platform
