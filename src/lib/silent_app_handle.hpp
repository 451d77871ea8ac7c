#pragma once
// An application handle with no window behind it, for benchmarks that only need the calls to land.
#include "lib/app_handle.hpp"

namespace pelmar {

class SilentAppHandle : public AppHandle {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
  void post_to_main(std::function<void()> work) override { work(); }
  void exit(int) override {}
  void restart() override {}
};

}  // namespace pelmar
