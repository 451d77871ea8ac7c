#include "platform/port_holders.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace pelmar::platform {

bool tcp_port_accepts(const std::string& host, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

namespace {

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

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::vector<unsigned long> parse_proc_net_tcp(std::string_view table, std::uint16_t port) {
  std::vector<unsigned long> inodes;
  for_each_line(table, [&](std::string_view line) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    auto f = fields_of(line);
    if (f.size() < 10) return;
    const auto local = f[1];
    const auto colon = local.rfind(':');
    if (colon == std::string_view::npos) return;
    unsigned local_port = 0;
    auto [pe, perr] = std::from_chars(local.data() + colon + 1, local.data() + local.size(), local_port, 16);
    if (perr != std::errc{} || pe != local.data() + local.size() || local_port != port) return;
    unsigned long inode = 0;
    auto [ie, ierr] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
    if (ierr != std::errc{} || ie != f[9].data() + f[9].size() || inode == 0) return;
    inodes.push_back(inode);
  });
  return inodes;
}

std::vector<pid_t> tcp_port_holders(std::uint16_t port, const std::function<bool(pid_t)>& consider) {
  std::set<std::string> wanted;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    for (auto inode : parse_proc_net_tcp(read_whole(table), port)) wanted.insert("socket:[" + std::to_string(inode) + "]");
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
    if (err != std::errc{} || end != leaf.data() + leaf.size() || pid <= 0) continue;
    if (consider && !consider(pid)) continue;
    std::error_code fd_ec;
    std::filesystem::directory_iterator fds(entry.path() / "fd", fd_ec), end_of_fds;
    for (; !fd_ec && fds != end_of_fds; fds.increment(fd_ec)) {
      std::error_code link_ec;
      const auto target = std::filesystem::read_symlink(fds->path(), link_ec);
      if (!link_ec && wanted.contains(target.string())) {
        holders.push_back(pid);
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
