/*
 * Takes GLib records from two entry points, the structured writer and the classic default handler,
 * and brings both to one delivery step. That step picks the target and level, applies the logger's
 * filter and stops the program on fatal records.
 */
#include "platform/toolkit_log.hpp"

#include <glib.h>

#include <mutex>
#include <string>

#include "common/crash_log.hpp"

namespace pelmar::platform {

namespace {

bool is_fatal(GLogLevelFlags flags) { return (flags & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) != 0; }

// The fatal check stands outside the filter, so a record the logger suppresses still stops the
// program.
void deliver(GLogLevelFlags flags, const char* domain, std::string_view message) {
  std::string_view target = domain && *domain ? std::string_view(domain) : kNoLogDomain;
  log::Level level = toolkit_log_level(flags);
  if (log::enabled(level, target)) log::write(level, target, message);
  if (is_fatal(flags)) fatal_stop(std::string(target) + ": " + std::string(message));
}

GLogWriterOutput structured(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  const char* domain = nullptr;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    // A field without a value is passed over, as a string view must not be built from null.
    if (!fields[i].value) continue;
    const char* text = static_cast<const char*>(fields[i].value);
    // GLib marks NUL-terminated text with a negative length; otherwise the length is in bytes.
    std::string_view value = fields[i].length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(fields[i].length));
    if (key == "GLIB_DOMAIN") {
      domain = text;
    } else if (key == "MESSAGE") {
      message = value;
    }
  }
  deliver(flags, domain, message);
  return G_LOG_WRITER_HANDLED;
}

void classic(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
  deliver(flags, domain, message ? message : "");
}

}  // namespace

// The flags are a bit mask, so the most severe bit is tested first and extra bits such as the
// fatal flag do not matter.
log::Level toolkit_log_level(int glib_level_flags) {
  if (glib_level_flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (glib_level_flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (glib_level_flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

void route_toolkit_logs() {
  // GLib permits the writer function to be set only once per process.
  static std::once_flag once;
  std::call_once(once, [] {
    // Structured records, and classic ones that reach GLib's default handler.
    g_log_set_writer_func(structured, nullptr, nullptr);
    // Classic records of domains without a handler of their own.
    g_log_set_default_handler(classic, nullptr);
  });
}

}  // namespace pelmar::platform
