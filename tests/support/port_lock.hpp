#pragma once
// Holds the machine-wide lock for port 18789 for the scope, so tests in other build trees that
// start the gateway or bind the port wait for each other. A test process in a network namespace
// of its own (see tests/CMakeLists.txt) has the port to itself and takes no lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace pelmar::testing {

// True when the process's network namespace has the loopback as its only interface, as one of
// its own has (the machine's has its network interfaces besides).
inline bool own_network() {
  std::ifstream table("/proc/self/net/dev");
  std::string line;
  int interfaces = 0;
  bool only_loopback = true;
  for (int row = 0; std::getline(table, line); ++row) {
    if (row < 2) continue;  // the two header lines
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto start = line.find_first_not_of(' ');
    ++interfaces;
    only_loopback = only_loopback && line.substr(start, colon - start) == "lo";
  }
  return interfaces == 1 && only_loopback;
}

class GatewayPortLock {
 public:
  GatewayPortLock() {
    if (own_network()) return;
    fd_ = ::open("/tmp/pelmar-port-18789.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock /tmp/pelmar-port-18789.lock");
  }
  ~GatewayPortLock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  GatewayPortLock(const GatewayPortLock&) = delete;
  GatewayPortLock& operator=(const GatewayPortLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace pelmar::testing
