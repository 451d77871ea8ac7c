#pragma once
// Holds the machine-wide lock for port 18789 for the scope, so tests in other build trees that
// start the gateway or bind the port wait for each other.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace pelmar::testing {

class GatewayPortLock {
 public:
  GatewayPortLock() {
    fd_ = ::open("/tmp/pelmar-port-18789.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock /tmp/pelmar-port-18789.lock");
  }
  ~GatewayPortLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  GatewayPortLock(const GatewayPortLock&) = delete;
  GatewayPortLock& operator=(const GatewayPortLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace pelmar::testing
