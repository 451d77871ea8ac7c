/*
 * Forks a child that gives up root for another user id, listens on a TCP port and counts the
 * connections and bytes it receives without ever replying. Parent and child communicate through a
 * shared memory block: the child publishes its state, port and counters, and the accessors read
 * them. The constructor waits for the child to report, and the destructor kills it.
 */
#include "support/foreign_listener.hpp"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pelmar::testing {

struct ForeignListener::Shared {
  std::atomic<int> state{0};  // 1 listening, -1 failed
  std::atomic<std::uint16_t> port{0};
  std::atomic<int> connections{0};
  std::atomic<std::size_t> bytes{0};
};

namespace {

// In the child: system calls only, no allocation.
[[noreturn]] void serve(ForeignListener::Shared& shared, std::uint16_t port, in_addr address) {
  // The user id goes last: once root is given up, the process may no longer change its groups.
  if (::setgroups(0, nullptr) != 0 || ::setgid(ForeignListener::kUid) != 0 || ::setuid(ForeignListener::kUid) != 0) {
    shared.state = -1;
    ::_exit(1);
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr = address;
  socklen_t size = sizeof addr;
  // With port 0 the system chooses at bind, so getsockname() fetches the actual number.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    shared.state = -1;
    ::_exit(1);
  }
  shared.port = ntohs(addr.sin_port);
  // Stored after the port, so a parent that sees 1 also finds the port filled in.
  shared.state = 1;
  constexpr int kMax = 64;
  pollfd fds[kMax];
  int count = 1;
  fds[0] = {.fd = listener, .events = POLLIN, .revents = 0};
  char buffer[4096];
  for (;;) {
    if (::poll(fds, count, -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      const int accepted = ::accept(listener, nullptr, nullptr);
      if (accepted >= 0) {
        ++shared.connections;
        // Slot 0 is the listener, which leaves room for 63 open connections. One beyond that is
        // counted, then closed.
        if (count < kMax)
          fds[count++] = {.fd = accepted, .events = POLLIN, .revents = 0};
        else
          ::close(accepted);
      }
    }
    for (int i = 1; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        shared.bytes += static_cast<std::size_t>(n);
        continue;
      }
      ::close(fds[i].fd);
      // The last entry fills the gap and the index steps back to visit it: with count 4 and i 1,
      // entry 3 moves to slot 1, count becomes 3 and slot 1 is checked next.
      fds[i--] = fds[--count];
    }
  }
}

}  // namespace

ForeignListener::ForeignListener(std::uint16_t port, const std::string& address) {
  if (::geteuid() != 0) {
    error_ = "switching to another user needs root";
    return;
  }
  in_addr bound{};
  if (::inet_pton(AF_INET, address.c_str(), &bound) != 1) {
    error_ = "not an IPv4 address: " + address;
    return;
  }
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    error_ = "no shared memory";
    return;
  }
  // Built before the fork, so both processes use the same object.
  shared_ = new (memory) Shared();
  pid_ = ::fork();
  if (pid_ == 0) serve(*shared_, port, bound);
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shared_->state == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (shared_->state != 1) error_ = "the listener of another user did not start";
}

ForeignListener::~ForeignListener() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (shared_) {
    // Placement new needs an explicit destructor call before the memory is unmapped.
    shared_->~Shared();
    ::munmap(shared_, sizeof(Shared));
  }
}

std::uint16_t ForeignListener::port() const { return shared_ ? shared_->port.load() : 0; }
// kill() with signal 0 also succeeds for a child that has exited but is not yet reaped; waitpid()
// returning 0 shows that it still runs.
bool ForeignListener::alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
int ForeignListener::connections() const { return shared_ ? shared_->connections.load() : 0; }
std::size_t ForeignListener::bytes() const { return shared_ ? shared_->bytes.load() : 0; }

}  // namespace pelmar::testing
