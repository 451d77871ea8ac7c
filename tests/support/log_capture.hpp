#pragma once
// Collects every log record for the scope of a test.
#include <mutex>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace pelmar::testing {

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Records at exactly `level`.
  std::vector<LogRecord> at(log::Level level) const;
  // Messages of every record, in order.
  std::vector<std::string> messages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace pelmar::testing
