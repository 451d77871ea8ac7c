/*
 * Records what the code under test asks of the application, under one mutex, so a test can read it
 * from another thread. Readers get copies; emit() wakes wait_for(), which counts the recorded
 * events anew.
 */
#include "support/recording_app_handle.hpp"

namespace pelmar::testing {

void RecordingAppHandle::emit(const std::string& event, const nlohmann::json& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  changed_.notify_all();
}

void RecordingAppHandle::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

void RecordingAppHandle::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
}

std::vector<RecordingAppHandle::Event> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<nlohmann::json> RecordingAppHandle::payloads(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> found;
  for (const auto& event : events_)
    if (event.name == name) found.push_back(event.payload);
  return found;
}

// The caller must hold mutex_. wait_for() needs this form, as locking again through count() would
// deadlock.
std::size_t RecordingAppHandle::count_locked(const std::string& name) const {
  std::size_t n = 0;
  for (const auto& event : events_) n += event.name == name;
  return n;
}

std::size_t RecordingAppHandle::count(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return count_locked(name);
}

bool RecordingAppHandle::wait_for(const std::string& name, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition is checked before any waiting, so events emitted earlier count too.
  return changed_.wait_for(lock, limit, [&] { return count_locked(name) >= count; });
}

std::optional<int> RecordingAppHandle::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

int RecordingAppHandle::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

}  // namespace pelmar::testing
