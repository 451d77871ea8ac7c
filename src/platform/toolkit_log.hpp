#pragma once
// GLib's log records (GLib, GIO, GTK, GDK, WebKit, libsecret: structured and classic) go into
// the program's logger, with the record's log domain as the target, so the one filter decides
// for them (WARN and up by default) and they reach the daily file.
#include <string_view>

#include "common/log.hpp"

namespace pelmar::platform {

// Target of records that carry no log domain.
inline constexpr std::string_view kNoLogDomain = "glib";

// Installs the routing for the whole process. Call once, before the toolkit starts; later calls
// do nothing. A record GLib treats as fatal (level ERROR, or made fatal) is a fatal stop of the
// program, recorded by the crash log with the record's text.
void route_toolkit_logs();

// The logger's level for a GLib level: ERROR and CRITICAL are errors, WARNING a warning,
// MESSAGE and INFO informational, DEBUG debug.
log::Level toolkit_log_level(int glib_level_flags);

}  // namespace pelmar::platform
