#include "platform/port_holders.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
  EXPECT_EQ(parse_proc_net_tcp(table, 50000), (std::vector<unsigned long>{222}));
}

TEST(PortHolders, FindsOurOwnListeningSocket) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const auto port = ntohs(addr.sin_port);
  EXPECT_EQ(tcp_port_holders(port), std::vector<pid_t>{getpid()});
  // Only the processes the filter accepts are looked into.
  EXPECT_EQ(tcp_port_holders(port, [](pid_t pid) { return pid == getpid(); }), std::vector<pid_t>{getpid()});
  EXPECT_TRUE(tcp_port_holders(port, [](pid_t pid) { return pid != getpid(); }).empty());
  EXPECT_TRUE(tcp_port_accepts("127.0.0.1", port));
  close(fd);
  EXPECT_TRUE(tcp_port_holders(port).empty());
  EXPECT_FALSE(tcp_port_accepts("127.0.0.1", port));
}

TEST(PortHolders, ProbeNeedsAnIpv4Address) {
  for (const char* host : {"", "localhost", "::1", "127.0.0.256"}) EXPECT_FALSE(tcp_port_accepts(host, 80)) << host;
}
