#pragma once
// The one process-wide logger. Every native module logs through these calls.
#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <utility>

namespace pelmar::log {

enum class Level { Trace, Debug, Info, Warn, Error };

inline constexpr std::string_view kLib = "pelmar_lib";
inline constexpr std::string_view kGateway = "pelmar_lib::gateway";

// Cheap check done before a message is formatted.
bool enabled(Level level, std::string_view target) noexcept;
// Hands one finished message to the logger; never throws, never blocks on file output.
void write(Level level, std::string_view target, std::string_view message) noexcept;

// Tests: while a capture is set, every record of every level is also handed to it (before the
// filter, which still decides for the real outputs). Pass an empty function to remove it.
using Capture = std::function<void(Level level, std::string_view target, std::string_view message)>;
void set_capture(Capture capture);

template <class... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace pelmar::log
