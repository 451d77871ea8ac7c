// Minimal sink until the real logger lands: INFO and up to standard error.
#include "common/log.hpp"

#include <cstdio>

namespace pelmar::log {

bool enabled(Level level, std::string_view) noexcept { return level >= Level::Info; }

void write(Level level, std::string_view target, std::string_view message) noexcept {
  static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  std::fprintf(stderr, "%s %.*s: %.*s\n", names[static_cast<int>(level)], static_cast<int>(target.size()),
               target.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace pelmar::log
