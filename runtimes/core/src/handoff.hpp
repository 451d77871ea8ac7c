#pragma once
// The way back of one callback invocation from the thread that serves it to the native thread
// that waits for it. The waiter owns the handoff (on its stack); the serving side writes the
// result into the waiter's buffers first, then answers or drops, and never touches the handoff
// again afterwards.
#include <condition_variable>
#include <mutex>

namespace quorrel::core {

class Handoff {
 public:
  enum class Outcome { Waiting, Answered, Dropped };

  void answer() { finish(Outcome::Answered); }
  // Served without an answer (the request was discarded): the waiter answers zeros.
  void drop() { finish(Outcome::Dropped); }

  // Blocks until answered or dropped, with no time limit.
  Outcome wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return outcome_ != Outcome::Waiting; });
    return outcome_;
  }

 private:
  void finish(Outcome outcome) {
    // Notified under the lock: the waiter cannot return and free the handoff before we let go.
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
    cv_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  Outcome outcome_ = Outcome::Waiting;
};

}  // namespace quorrel::core
