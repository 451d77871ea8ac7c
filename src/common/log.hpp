#pragma once
// The one process-wide logger. Every native module logs through these calls.
//
// Each line goes to standard output on the calling thread and, once init() has run, through a
// bounded queue to a writer thread that appends it to the daily file <dir>/pelmar.log.YYYY-MM-DD
// (UTC date). Lines are stamped in UTC+8. The filter takes the directives of PELMAR_LOG first,
// then "warn" for every target, then "pelmar_lib=info".
#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace pelmar::log {

enum class Level { Trace, Debug, Info, Warn, Error };

inline constexpr std::string_view kLib = "pelmar_lib";
inline constexpr std::string_view kGateway = "pelmar_lib::gateway";

// Environment variable with extra filter directives, e.g. PELMAR_LOG=pelmar_lib::gateway=debug.
inline constexpr const char* kDirectiveVariable = "PELMAR_LOG";
// Lines waiting for the file writer; when full, new lines are dropped from the file.
inline constexpr std::size_t kQueueCapacity = 128000;
inline constexpr std::string_view kFilePrefix = "pelmar.log";

using Clock = std::function<std::chrono::system_clock::time_point()>;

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

// ---- Filter ---------------------------------------------------------------------------------

// Directives are separated by commas; each is "target=level", a bare "target" (every level) or
// a bare level. Levels: trace, debug, info, warn, error, off (any case). A target names a module
// path and covers the paths below it ("pelmar_lib" covers "pelmar_lib::gateway"); the longest
// matching target decides.
class Filter {
 public:
  // The program's filter: `directives` (skipping, with a notice, those that do not parse), then
  // the bare level "warn", then "pelmar_lib=info".
  static Filter build(std::optional<std::string_view> directives,
                      const std::function<void(std::string_view)>& notice = {});
  bool enabled(Level level, std::string_view target) const noexcept;

 private:
  struct Directive {
    std::string target;
    int min_level;  // Level as int; 5 = off
  };
  int default_min_ = static_cast<int>(Level::Warn);
  std::vector<Directive> directives_;  // longest target first
};

// ---- Line layout ----------------------------------------------------------------------------

// "2025-03-07T09:15:02.047+08:00": the UTC time plus eight hours, whatever the local zone.
std::string format_log_timestamp(std::chrono::system_clock::time_point utc);
// One whole line with its line break; with colour, ANSI codes dim the stamp and target and
// colour the level.
std::string format_line(std::chrono::system_clock::time_point utc, Level level, std::string_view target,
                        std::string_view message, bool colour);
// "pelmar.log.2025-03-06": the daily file for the UTC date of `utc`.
std::string daily_file_name(std::chrono::system_clock::time_point utc);
// Colour stays on unless NO_COLOR holds a non-empty value.
bool colour_from_env();

// ---- Process-wide set-up --------------------------------------------------------------------

struct Options {
  std::filesystem::path dir;              // folder of the daily files (created when missing)
  std::optional<std::string> directives;  // extra filter directives; nullopt: none
  bool colour = true;
  Clock clock;                                    // empty: the system clock
  std::function<void(std::string_view)> console;  // empty: standard output
  std::size_t queue_capacity = kQueueCapacity;
  // Tests: called on the writer thread before it takes each batch of lines.
  std::function<void()> writer_gate;
};

// Options for the program: PELMAR_LOG for the directives, NO_COLOR for colour.
Options options_from_env(std::filesystem::path dir);

namespace detail {
struct Sink;
}

// Keeps the file writer running; releasing it writes out what is queued and stops the writer.
class Guard {
 public:
  Guard() = default;
  Guard(Guard&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Guard& operator=(Guard&& other) noexcept;
  ~Guard() { release(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  void release() noexcept;

 private:
  friend Result<Guard> init(Options options);
  explicit Guard(detail::Sink* sink) : sink_(sink) {}
  detail::Sink* sink_ = nullptr;
};

// Opens today's file (creating the folder, owner-only), starts the writer thread and installs
// the filter, colour rule and clock for every thread. Replaces an earlier set-up. Fails when the
// file cannot be opened or the thread cannot start.
Result<Guard> init(Options options);

// Waits until every line queued so far is in the file, at most `timeout`. False on time-out or
// when called on the writer thread.
bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace pelmar::log
