// Minimal sink until the real logger lands: INFO and up to standard error.
#include "common/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace pelmar::log {
namespace {
std::mutex capture_mutex;
Capture capture_fn;
std::atomic<bool> capturing{false};
}  // namespace

void set_capture(Capture capture) {
  std::lock_guard lock(capture_mutex);
  capture_fn = std::move(capture);
  capturing = static_cast<bool>(capture_fn);
}

bool enabled(Level level, std::string_view) noexcept { return capturing || level >= Level::Info; }

void write(Level level, std::string_view target, std::string_view message) noexcept {
  if (capturing) {
    std::lock_guard lock(capture_mutex);
    if (capture_fn) capture_fn(level, target, message);
  }
  if (level < Level::Info) return;
  static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  std::fprintf(stderr, "%s %.*s: %.*s\n", names[static_cast<int>(level)], static_cast<int>(target.size()),
               target.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace pelmar::log
