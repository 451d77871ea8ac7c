/*
 * Checks how TCP sockets are traced to the processes and users behind them. The parsers are fed
 * fixed netstat and /proc/net/tcp text, so their expected pids, inodes and uids do not depend on
 * the machine. Other tests open real loopback sockets and ask the live system, some with a
 * listener that belongs to another user. Both address families are compared in one 16-byte form,
 * which lets an IPv4 question match a row from the IPv6 table.
 */
#include "platform/port_holders.hpp"
#include "support/foreign_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>

using namespace pelmar::platform;

TEST(PortHolders, NetstatLinesTable) {
  const std::string text =
      "  TCP    0.0.0.0:18789          0.0.0.0:0              LISTENING       4242\r\n"
      "  TCP    127.0.0.1:18789        127.0.0.1:50000        ESTABLISHED     4242\r\n"
      "  TCP    127.0.0.1:50000        127.0.0.1:18789        ESTABLISHED     777\r\n"   // foreign column only
      "  TCP    [::1]:18789            [::]:0                 LISTENING       0\n"       // pid 0 is kept
      "  TCP    127.0.0.1:187890       0.0.0.0:0              LISTENING       9\n"       // another port
      "  TCP    127.0.0.1:18789        0.0.0.0:0              LISTENING       12a\n"     // not digits
      "  TCP    127.0.0.1:18789        0.0.0.0:0\n"                                      // too short
      "\n"
      "  TCP    127.0.0.1:18789        0.0.0.0:0              TIME_WAIT       31 extra";
  // Pids come back in line order with duplicates kept, so 4242 appears twice. Any connection state
  // counts, and a line may have extra words or lack its line break, as the last one shows.
  EXPECT_EQ(parse_netstat_port_pids(text, 18789), (std::vector<std::string>{"4242", "4242", "0", "31"}));
  EXPECT_TRUE(parse_netstat_port_pids("", 18789).empty());
}

TEST(PortHolders, ProcNetTcpTable) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:4965 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 123456 1 0 100 0 0 10 0\n"
      "   1: 0100007F:C350 0100007F:4965 01 00000000:00000000 00:00000000 00000000     0        0 222 1 0 20 4 30 10 -1\n"
      "   2: 0100007F:4965 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 333 1 0 20 4 30 10 -1\n"
      "   3: 0100007F:4965 0100007F:C351 06 00000000:00000000 03:00000000 00000000     0        0 0 3 0\n"
      "   4: broken line\n"
      "   5: 00000000000000000000000001000000:4965 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000     0        0 444 1 0 100 0 0 10 0\n";
  // 0x4965 = 18789; the time-wait socket has no inode; 0xC350 is another port.
  EXPECT_EQ(parse_proc_net_tcp(table, 18789), (std::vector<unsigned long>{123456, 333, 444}));
  // Port 50000 is the local one only in row 1. Row 2 has it as the remote port and is left out.
  EXPECT_EQ(parse_proc_net_tcp(table, 50000), (std::vector<unsigned long>{222}));
}

TEST(PortHolders, FindsOurOwnListeningSocket) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 from the zeroed struct, so the system picks a free one, and getsockname
  // below reads which.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const auto port = ntohs(addr.sin_port);
  EXPECT_EQ(tcp_port_holders(port), std::vector<pid_t>{getpid()});
  // Only the processes the filter accepts are looked into.
  EXPECT_EQ(tcp_port_holders(port, [](pid_t pid) { return pid == getpid(); }), std::vector<pid_t>{getpid()});
  // The socket is still open here, so the empty result comes from the filter alone.
  EXPECT_TRUE(tcp_port_holders(port, [](pid_t pid) { return pid != getpid(); }).empty());
  // The system completes connections for a listening socket by itself, so the probe succeeds
  // although nothing calls accept.
  EXPECT_TRUE(tcp_port_accepts("127.0.0.1", port));
  close(fd);
  EXPECT_TRUE(tcp_port_holders(port).empty());
  EXPECT_FALSE(tcp_port_accepts("127.0.0.1", port));
}

TEST(PortHolders, ProbeNeedsAnIpv4Address) {
  // Names are not looked up and IPv6 is refused; in the last one 256 does not fit in a byte. The
  // port plays no part, since the address fails first.
  for (const char* host : {"", "localhost", "::1", "127.0.0.256"}) EXPECT_FALSE(tcp_port_accepts(host, 80)) << host;
}

namespace {

// Columns: sl local remote st tx:rx tr:when retransmits uid timeout inode ...
std::string proc_line(const char* local, const char* remote, const char* state, unsigned uid, unsigned long inode) {
  return std::string("   0: ") + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " +
         std::to_string(uid) + " 0 " + std::to_string(inode) + " 1 0 100 0 0 10 0\n";
}

constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
// A listener has no far end, so its remote column is the zero address with port 0.
constexpr const char* kV4Any = "00000000:0000";
constexpr const char* kV6Any = "00000000000000000000000000000000:0000";

TcpEnd v4_end(const char* dotted, std::uint16_t port) {
  TcpEnd end;
  end.address[10] = end.address[11] = 0xff;
  inet_pton(AF_INET, dotted, end.address.data() + 12);
  end.port = port;
  return end;
}

}  // namespace

TEST(PortOwners, ListenersThatTakeConnectionsToAnAddress) {
  const std::string tcp = std::string(kHeader) +
                          proc_line("0100007F:4965", kV4Any, "0A", 1000, 111) +   // 127.0.0.1
                          proc_line("00000000:4965", kV4Any, "0A", 65534, 112) +  // 0.0.0.0
                          proc_line("0500000A:4965", kV4Any, "0A", 42, 113) +     // 10.0.0.5
                          proc_line("0100007F:4965", "0100007F:C350", "01", 43, 114) +  // a connection, no listener
                          proc_line("0100007F:1F90", kV4Any, "0A", 44, 115) +     // another port
                          proc_line("0200007F:4965", kV4Any, "0A", 46, 116) +     // 127.0.0.2
                          "   9: broken line\n";
  // An IPv6 address is four words, each with its bytes reversed. The last word of ::1 is therefore
  // 01000000, and the ffff mark of a mapped address reads FFFF0000.
  const std::string tcp6 = std::string(kHeader) +
                           proc_line("00000000000000000000000001000000:4965", kV6Any, "0A", 2000, 211) +  // ::1
                           proc_line("00000000000000000000000000000000:4965", kV6Any, "0A", 3000, 212) +  // ::
                           proc_line("0000000000000000FFFF00000100007F:4965", kV6Any, "0A", 4000, 213) +  // ::ffff:127.0.0.1
                           proc_line("000080FE00000000FF005452B4BD8D1E:4965", kV6Any, "0A", 45, 214) +    // fe80::
                           proc_line("0000000000000000FFFF00000200007F:4965", kV6Any, "0A", 4001, 215);   // ::ffff:127.0.0.2
  const struct {
    const char* address;
    std::uint16_t port;
    std::vector<uid_t> owners;
  } cases[] = {
      // The any-addresses take every connection of their family (:: the IPv4 ones too).
      {"127.0.0.1", 18789, {1000, 3000, 4000, 65534}},
      {"::ffff:127.0.0.1", 18789, {1000, 3000, 4000, 65534}},
      {"::1", 18789, {2000, 3000}},
      {"127.0.0.2", 18789, {46, 3000, 4001, 65534}},
      {"10.0.0.5", 18789, {42, 3000, 65534}},
      {"127.0.0.1", 8080, {44}},
      {"127.0.0.1", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port));
    EXPECT_EQ(listener_uids(tcp, tcp6, *tcp_end(c.address, c.port)), c.owners);
  }
  EXPECT_TRUE(listener_uids("", "", *tcp_end("127.0.0.1", 18789)).empty());

  const auto sockets = parse_proc_net_tcp_sockets(tcp);
  // The heading and the broken line give no entry, so index 3 is the fourth row, the connection.
  // Its state 01 means established, where 0A means listening.
  ASSERT_EQ(sockets.size(), 6u);
  EXPECT_EQ(sockets[3].local, v4_end("127.0.0.1", 18789));
  EXPECT_EQ(sockets[3].remote, v4_end("127.0.0.1", 50000));
  EXPECT_EQ(sockets[3].state, 1u);
  EXPECT_EQ(sockets[3].uid, 43u);
  EXPECT_EQ(sockets[3].inode, 114u);
}

TEST(PortOwners, TheFarEndOfALoopbackConnection) {
  const std::string tcp = std::string(kHeader) + proc_line("0100007F:4965", kV4Any, "0A", 1000, 1) +
                          proc_line("0100007F:4965", "0100007F:C350", "01", 1000, 2) +  // the gateway's end
                          proc_line("0100007F:C350", "0100007F:4965", "01", 0, 3);      // ours
  // A dual-stack listener's end of a connection over IPv4.
  const std::string tcp6 = std::string(kHeader) + proc_line("0000000000000000FFFF00000100007F:4965",
                                                            "0000000000000000FFFF00000100007F:C351", "01", 4000, 4);
  // The peer's row is the one with both ends swapped: local 18789 and remote 50000, owned by 1000.
  // The third row is the same connection seen from our side, and its uid 0 must not be returned.
  EXPECT_EQ(tcp_peer_uid(tcp, tcp6, v4_end("127.0.0.1", 50000), v4_end("127.0.0.1", 18789)), std::optional<uid_t>(1000));
  // Port 50001 is 0xC351, which occurs only in the IPv6 table, so the search has to cover both
  // tables.
  EXPECT_EQ(tcp_peer_uid(tcp, tcp6, v4_end("127.0.0.1", 50001), v4_end("127.0.0.1", 18789)), std::optional<uid_t>(4000));
  // No row has remote port 50002. The listener's row on 18789 is no substitute, so there is no
  // owner to report.
  EXPECT_EQ(tcp_peer_uid(tcp, tcp6, v4_end("127.0.0.1", 50002), v4_end("127.0.0.1", 18789)), std::nullopt);
  EXPECT_TRUE(is_own_address(v4_end("127.0.0.1", 1)));
  EXPECT_TRUE(is_own_address(*tcp_end("::1", 1)));
  EXPECT_FALSE(is_own_address(v4_end("192.0.2.1", 1)));  // a documentation address no machine has
  EXPECT_TRUE(is_loopback(v4_end("127.0.0.1", 1)));
  EXPECT_TRUE(is_loopback(v4_end("127.1.2.3", 1)));
  EXPECT_FALSE(is_loopback(v4_end("10.0.0.1", 1)));
}

TEST(PortHolders, LoopbackHostRule) {
  struct Case {
    std::string host;
    bool loopback;
  };
  // Letter case, one trailing dot and square brackets make no difference. The match must cover the
  // whole host: "127.0.0.1.nip.io" and "a.localhost" only begin or end like a loopback name, and
  // "127.0.0" lacks its fourth part.
  const Case cases[] = {
      {"127.0.0.1", true},  {"127.255.0.9", true}, {"localhost", true},     {"LOCALHOST", true},
      {"localhost.", true}, {"[::1]", true},       {"::1", true},           {"[::ffff:127.0.0.1]", true},
      {"128.0.0.1", false}, {"127.0.0", false},    {"127.0.0.1.nip.io", false}, {"localhost.evil", false},
      {"a.localhost", false}, {"[::2]", false},    {"", false},             {"1.127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

namespace {

// A socket listening on 127.0.0.1 at a free port, and the port.
std::pair<int, std::uint16_t> loopback_listener(int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no listener");
  return {fd, ntohs(addr.sin_port)};
}

// A connected socket to 127.0.0.1:port; -1 when the connect fails.
int connect_to(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the descriptor here, so a caller has something to close only when the
  // result is not -1.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(PortOwners, SeesWhichUserListensAndAnswers) {
  pelmar::testing::ForeignListener foreign;
  // Setting up a listener of another user may not be possible where the test runs, in which case
  // the test is skipped, not failed.
  if (!foreign.error().empty()) GTEST_SKIP() << foreign.error();
  EXPECT_EQ(listener_uids(*tcp_end("127.0.0.1", foreign.port())), std::vector<uid_t>{pelmar::testing::ForeignListener::kUid});
  const int to_foreign = connect_to(foreign.port());
  ASSERT_GE(to_foreign, 0);
  // The accepted end is the listener's user's too.
  EXPECT_EQ(tcp_peer_uid(to_foreign), std::optional<uid_t>(pelmar::testing::ForeignListener::kUid));
  close(to_foreign);

  const auto [own, port] = loopback_listener(1);
  // This form takes no table text and asks the running system. The listener was opened by this
  // process, so its owner is the effective user.
  EXPECT_EQ(listener_uids(*tcp_end("127.0.0.1", port)), std::vector<uid_t>{geteuid()});
  // Another user's listener on another loopback address beside ours is not on 127.0.0.1.
  pelmar::testing::ForeignListener beside(port, "127.0.0.2");
  // Two listeners can share a port when each is bound to its own address. Setting up the first one
  // worked, so an error here is a failure and not a reason to skip.
  ASSERT_EQ(beside.error(), "");
  EXPECT_EQ(listener_uids(*tcp_end("127.0.0.1", port)), std::vector<uid_t>{geteuid()});
  EXPECT_EQ(listener_uids(*tcp_end("127.0.0.2", port)), std::vector<uid_t>{pelmar::testing::ForeignListener::kUid});
  const int to_own = connect_to(port);
  ASSERT_GE(to_own, 0);
  EXPECT_EQ(tcp_peer_uid(to_own), std::optional<uid_t>(geteuid()));
  close(to_own);
  close(own);
}

TEST(PortOwners, AProbeOfAListenerThatTakesNoMoreEndsAtItsLimit) {
  // Backlog 0 holds one connection; the next SYNs are dropped until the listener accepts.
  const auto [full, port] = loopback_listener(0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> queued;
  // The sockets are non-blocking because a connect that finds the queue full would otherwise hang
  // the loop.
  for (int i = 0; i < 3; ++i) queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // The result is ignored, since a non-blocking connect normally reports that it is still in
  // progress. The sockets stay open until after the probe so that the queue remains full.
  for (int fd : queued) (void)connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tcp_port_accepts("127.0.0.1", port, std::chrono::milliseconds(300)));
  // The bound is far above the 300 ms limit to leave room for a slow machine, yet still catches a
  // probe that waits for the system's own connect timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (int fd : queued) close(fd);
  close(full);
}
