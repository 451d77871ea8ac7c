/*
 * Hands the logger a callback that appends each record under a mutex, and replaces it with an
 * empty one on destruction. Readers work on copies.
 */
#include "support/log_capture.hpp"

namespace pelmar::testing {

LogCapture::LogCapture() {
  log::set_capture([this](log::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(message)});
  });
}

// The callback holds `this`, so it must be gone before the members are.
LogCapture::~LogCapture() { log::set_capture({}); }

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<LogRecord> LogCapture::at(log::Level level) const {
  std::vector<LogRecord> out;
  for (auto& r : records())
    if (r.level == level) out.push_back(r);
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (auto& r : records()) out.push_back(r.message);
  return out;
}

}  // namespace pelmar::testing
