#pragma once
// An application handle for tests: records every emitted event, runs posted work at once.
#include "lib/app_handle.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelmar::testing {

class RecordingAppHandle : public AppHandle {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  void emit(const std::string& event, const nlohmann::json& payload) override;
  void post_to_main(std::function<void()> work) override { work(); }
  void exit(int code) override;
  void restart() override;

  std::vector<Event> events() const;
  std::vector<nlohmann::json> payloads(const std::string& name) const;
  std::size_t count(const std::string& name) const;
  // Waits until at least `count` events of that name were emitted; false when the wait ran out.
  bool wait_for(const std::string& name, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::optional<int> exit_code() const;
  int restarts() const;

 private:
  std::size_t count_locked(const std::string& name) const;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
};

}  // namespace pelmar::testing
