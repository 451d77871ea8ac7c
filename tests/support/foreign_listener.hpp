#pragma once
// A TCP listener of another user: a child process that becomes uid and gid 65534 (nobody)
// before it makes its socket, listens on an IPv4 address (127.0.0.1 unless told), accepts every connection and counts what it
// receives. Switching the user needs root, which the test machines are.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelmar::testing {

class ForeignListener {
 public:
  static constexpr uid_t kUid = 65534;

  // `port` 0 takes a free one.
  explicit ForeignListener(std::uint16_t port = 0, const std::string& address = "127.0.0.1");
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  // Empty once it listens; else why not.
  const std::string& error() const { return error_; }
  std::uint16_t port() const;
  pid_t pid() const { return pid_; }
  bool alive() const;
  // Connections it accepted and bytes it received so far.
  int connections() const;
  std::size_t bytes() const;

  struct Shared;

 private:
  Shared* shared_ = nullptr;
  pid_t pid_ = 0;
  std::string error_;
};

}  // namespace pelmar::testing
