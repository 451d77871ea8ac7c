/*
 * Writes log records through GLib's own functions and checks where they come out: in the daily
 * file, at the console callback, or in panic.log after a fatal record. The records carry no
 * reference to a logger, so the routing has to be in place before they are written. The file test
 * also starts the log first and releases its guard before it reads the directory back. The fatal
 * record runs in a child process, whose log the parent reads afterwards.
 */
#include "platform/toolkit_log.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "common/crash_log.hpp"
#include "support/temp_dir.hpp"

namespace pelmar::platform {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(ToolkitLog, LevelTable) {
  struct Case {
    int flags;
    log::Level level;
  };
  const Case cases[] = {
      {G_LOG_LEVEL_ERROR, log::Level::Error},     {G_LOG_LEVEL_CRITICAL, log::Level::Error},
      {G_LOG_LEVEL_WARNING, log::Level::Warn},    {G_LOG_LEVEL_MESSAGE, log::Level::Info},
      {G_LOG_LEVEL_INFO, log::Level::Info},       {G_LOG_LEVEL_DEBUG, log::Level::Debug},
      {G_LOG_LEVEL_WARNING | G_LOG_FLAG_RECURSION, log::Level::Warn},
  };
  for (const auto& c : cases) EXPECT_EQ(toolkit_log_level(c.flags), c.level) << c.flags;
}

// Structured and classic records of the toolkit's domains reach the daily file under their
// domain, filtered like every other target.
TEST(ToolkitLog, RecordsReachTheFileUnderTheirDomain) {
  route_toolkit_logs();
  route_toolkit_logs();  // a second call changes nothing
  TempDir dir;
  std::mutex mutex;
  std::vector<std::string> console;
  log::Options options;
  options.dir = dir.path();
  options.colour = false;
  options.directives = "GLib-GIO=debug";
  // The callback holds references to the mutex and the vector, so both are declared before the
  // guard and are destroyed after it.
  options.console = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    console.emplace_back(line);
  };
  auto guard = log::init(options);
  ASSERT_TRUE(guard);

  g_log("Gtk", G_LOG_LEVEL_WARNING, "classic warning %d", 1);
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "classic debug below the filter");
  g_log_structured("WebKit", G_LOG_LEVEL_CRITICAL, "MESSAGE", "structured critical %s", "two");
  g_log_structured("WebKit", G_LOG_LEVEL_INFO, "MESSAGE", "structured info below the filter");
  g_log_structured("GLib-GIO", G_LOG_LEVEL_DEBUG, "MESSAGE", "debug the directive lets through");
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
  g_warning("a warning of the test's own domain");
  guard->release();

  std::string file;
  // Joining whatever files the directory holds spares the test from knowing the daily file's name.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) file += read_file(entry.path());
  EXPECT_NE(file.find(" WARN Gtk: classic warning 1\n"), std::string::npos) << file;
  EXPECT_NE(file.find("ERROR WebKit: structured critical two\n"), std::string::npos) << file;
  EXPECT_NE(file.find("DEBUG GLib-GIO: debug the directive lets through\n"), std::string::npos) << file;
  EXPECT_NE(file.find(" WARN glib: no domain\n"), std::string::npos) << file;
  EXPECT_NE(file.find("a warning of the test's own domain\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("below the filter"), std::string::npos) << file;
  std::lock_guard lock(mutex);
  // Seven records are written and two are filtered out, which leaves 7 - 2 = 5 lines.
  EXPECT_EQ(console.size(), 5u);
}

TEST(ToolkitLog, AFatalRecordIsAFatalStopWithItsText) {
  // The fast style forks and runs the statement directly. The threadsafe style would run the test
  // again in the child with a new TempDir, and the parent would look for panic.log in the wrong
  // place.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  EXPECT_EXIT(
      {
        install_crash_log_hook(dir.path());
        route_toolkit_logs();
        g_log("Gdk", G_LOG_LEVEL_ERROR, "display connection lost");
      },
      ::testing::ExitedWithCode(kFatalExitCode), "PANIC: Gdk: display connection lost Backtrace: ");
  EXPECT_NE(read_file(dir / "panic.log").find("PANIC: Gdk: display connection lost Backtrace: "), std::string::npos);
}

}  // namespace
}  // namespace pelmar::platform
