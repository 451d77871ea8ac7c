/*
 * Checks logging from single formatted lines up to the running logger. The first tests call the
 * pure parts directly: timestamps, line layout, colour choice, filter directives and file names.
 * The LogFile tests then start the logger with init and a Harness that supplies the clock and the
 * console, log some lines, and call flush or release before reading the files, because file lines
 * pass through a queue while console lines do not wait for it.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "support/temp_dir.hpp"

namespace pelmar::log {
namespace {

using std::chrono::system_clock;
using testing::read_file;
using testing::TempDir;

// 2025-03-07 hh:mm:ss.mmm UTC, given as offsets from midnight of 7 March.
system_clock::time_point utc(int day, int h, int m, int s, int ms = 0) {
  using namespace std::chrono;
  // Counts from midnight UTC of the given day of March 2025, so days 6 and 7 let a test sit on
  // either side of a date change.
  return sys_days(year(2025) / March / day) + hours(h) + minutes(m) + seconds(s) + milliseconds(ms);
}

TEST(LogTimestamp, UtcPlusEightTable) {
  struct Case {
    system_clock::time_point at;
    std::string text;
  };
  using namespace std::chrono;
  // Eight hours are added before the date is split up, so day, month and year can all roll over:
  // 16:00 on 28 February 2024 becomes midnight of the 29th. Parts of a millisecond are cut, not
  // rounded: 1999 microseconds give .001.
  const Case cases[] = {
      {utc(7, 1, 15, 2, 47), "2025-03-07T09:15:02.047+08:00"},
      {utc(6, 23, 30, 0), "2025-03-07T07:30:00.000+08:00"},
      {utc(7, 16, 0, 0, 999), "2025-03-08T00:00:00.999+08:00"},
      {sys_days(year(2024) / February / 28) + hours(16), "2024-02-29T00:00:00.000+08:00"},
      {sys_days(year(2025) / December / 31) + hours(23) + microseconds(1999), "2026-01-01T07:00:00.001+08:00"},
  };
  for (auto& c : cases) EXPECT_EQ(format_log_timestamp(c.at), c.text);
}

TEST(LogLine, LayoutTable) {
  struct Case {
    Level level;
    bool colour;
    std::string line;
  };
  auto t = utc(7, 1, 15, 2, 47);
  const std::string ts = "2025-03-07T09:15:02.047+08:00";
  // Level names are right-aligned to five characters, so INFO and WARN get an extra blank. With
  // colour on, that blank sits inside the colour codes.
  const Case cases[] = {
      {Level::Trace, false, ts + " TRACE pelmar_lib: hi\n"},
      {Level::Debug, false, ts + " DEBUG pelmar_lib: hi\n"},
      {Level::Info, false, ts + "  INFO pelmar_lib: hi\n"},
      {Level::Warn, false, ts + "  WARN pelmar_lib: hi\n"},
      {Level::Error, false, ts + " ERROR pelmar_lib: hi\n"},
      {Level::Trace, true, "\x1b[2m" + ts + "\x1b[0m \x1b[35mTRACE\x1b[0m \x1b[2mpelmar_lib:\x1b[0m hi\n"},
      {Level::Debug, true, "\x1b[2m" + ts + "\x1b[0m \x1b[34mDEBUG\x1b[0m \x1b[2mpelmar_lib:\x1b[0m hi\n"},
      {Level::Info, true, "\x1b[2m" + ts + "\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mpelmar_lib:\x1b[0m hi\n"},
      {Level::Warn, true, "\x1b[2m" + ts + "\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mpelmar_lib:\x1b[0m hi\n"},
      {Level::Error, true, "\x1b[2m" + ts + "\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mpelmar_lib:\x1b[0m hi\n"},
  };
  for (auto& c : cases) EXPECT_EQ(format_line(t, c.level, kLib, "hi", c.colour), c.line);
}

TEST(LogColour, NoColorRuleTable) {
  struct Case {
    const char* value;
    bool colour;
  };
  // An empty value counts like an unset one and leaves colour on, and so do bytes that are not
  // valid UTF-8. Other text turns colour off, whatever it says.
  const Case cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"yes", false}, {"\xff\xfe", true}};
  for (auto& c : cases) {
    testing::ScopedEnv env("NO_COLOR", c.value);
    EXPECT_EQ(colour_from_env(), c.colour) << (c.value ? c.value : "(unset)");
  }
}

TEST(LogFilter, DirectiveTable) {
  struct Case {
    std::optional<std::string> directives;
    Level level;
    std::string target;
    bool enabled;
  };
  const std::string gw(kGateway), lib(kLib);
  // A directive covers its target and the targets below it after "::", so "webkit" takes in
  // "webkit::net" but not "webkitx". Where several match, the longest target decides, which is why
  // a gateway directive outlasts the fixed pelmar_lib=info.
  const Case cases[] = {
      // No variable: own targets from INFO, others from WARN.
      {std::nullopt, Level::Debug, gw, false},
      {std::nullopt, Level::Info, gw, true},
      {std::nullopt, Level::Info, lib, true},
      {std::nullopt, Level::Info, "webkit", false},
      {std::nullopt, Level::Warn, "webkit", true},
      // A longer target from the variable stays in force.
      {"pelmar_lib::gateway=debug", Level::Debug, gw, true},
      {"pelmar_lib::gateway=debug", Level::Trace, gw, false},
      {"pelmar_lib::gateway=debug", Level::Debug, lib, false},
      // Exactly pelmar_lib is replaced by pelmar_lib=info.
      {"pelmar_lib=debug", Level::Debug, lib, false},
      {"pelmar_lib=debug", Level::Debug, gw, false},
      // A bare level from the variable is replaced by "warn".
      {"trace", Level::Info, "webkit", false},
      {"error", Level::Warn, "webkit", true},
      // Other targets, bare targets, off, case and spaces.
      {"webkit=info", Level::Info, "webkit", true},
      {"webkit=info", Level::Info, "webkit::net", true},
      {"webkit=info", Level::Info, "webkitx", false},
      {"webkit", Level::Trace, "webkit", true},
      {"webkit=off", Level::Error, "webkit", false},
      {" webkit = DEBUG ,", Level::Debug, "webkit", true},
      {"pelmar_lib::gateway=off", Level::Error, gw, false},
      // Directives that do not parse are skipped; the rest still apply.
      {"webkit=loud,gtk=debug", Level::Debug, "gtk", true},
      {"webkit=loud,gtk=debug", Level::Info, "webkit", false},
      {"=debug", Level::Debug, lib, false},
      {"bad target!", Level::Warn, "x", true},
  };
  for (auto& c : cases) {
    auto f = Filter::build(c.directives);
    EXPECT_EQ(f.enabled(c.level, c.target), c.enabled)
        << (c.directives ? *c.directives : "(none)") << " / " << c.target << " level " << static_cast<int>(c.level);
  }
}

TEST(LogFilter, NoticeForEachDirectiveThatDoesNotParse) {
  std::vector<std::string> notices;
  // Five pieces with three notices, in input order: the empty piece between the two commas is
  // skipped silently and ok=info parses.
  Filter::build("webkit=loud,,ok=info,=debug,a b", [&](std::string_view n) { notices.emplace_back(n); });
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_NE(notices[0].find("'webkit=loud'"), std::string::npos);
  EXPECT_NE(notices[1].find("'=debug'"), std::string::npos);
  EXPECT_NE(notices[2].find("'a b'"), std::string::npos);
}

TEST(LogFile, DailyFileName) {
  // File names use the UTC date, unlike the stamps in the lines: 23:30 on the 6th is already the
  // 7th in UTC+8 but still goes to the file of the 6th.
  EXPECT_EQ(daily_file_name(utc(6, 23, 30, 0)), "pelmar.log.2025-03-06");
  EXPECT_EQ(daily_file_name(utc(7, 0, 0, 0)), "pelmar.log.2025-03-07");
}

// A console that records what reached it, and a settable clock.
struct Harness {
  // Guards console, since lines may be logged from several threads at once.
  std::mutex mutex;
  std::vector<std::string> console;
  // Atomic because a test moves the clock while the logger is running.
  std::atomic<system_clock::time_point> now{utc(7, 0, 0, 0)};

  // The callbacks keep a pointer to this harness, so it must outlive the logger. The tests declare
  // it before the guard, which is therefore destroyed first.
  Options options(const std::filesystem::path& dir, bool colour = false) {
    Options o;
    o.dir = dir;
    o.colour = colour;
    o.clock = [this] { return now.load(); };
    o.console = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      console.emplace_back(line);
    };
    return o;
  }
  std::size_t console_lines() {
    std::lock_guard lock(mutex);
    return console.size();
  }
};

size_t count_lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(LogFile, UtcFileDateAcrossMidnightWithUtcPlusEightStamps) {
  TempDir dir;
  Harness h;
  h.now = utc(6, 23, 30, 0);  // 07:30 on 7 March in UTC+8
  auto guard = init(h.options(dir / "logs"));
  ASSERT_TRUE(guard) << guard.error();
  info(kLib, "before eight");
  // There is no flush between the two lines, so the first may be written after the clock has
  // moved. It must still land in the file of the day it was logged.
  h.now = utc(7, 0, 0, 0);  // 08:00 in UTC+8
  info(kLib, "after eight");
  ASSERT_TRUE(flush());
  EXPECT_EQ(read_file(dir / "logs" / "pelmar.log.2025-03-06"), "2025-03-07T07:30:00.000+08:00  INFO pelmar_lib: before eight\n");
  EXPECT_EQ(read_file(dir / "logs" / "pelmar.log.2025-03-07"), "2025-03-07T08:00:00.000+08:00  INFO pelmar_lib: after eight\n");
  ASSERT_EQ(h.console_lines(), 2u);
  EXPECT_EQ(h.console[1], "2025-03-07T08:00:00.000+08:00  INFO pelmar_lib: after eight\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "logs").c_str(), &st), 0);
  // The folder and its files are open to their owner only; init had to create both here.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "logs" / "pelmar.log.2025-03-07").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFile, FilterAndColourApplyToBothOutputs) {
  for (bool colour : {false, true}) {
    TempDir dir;
    Harness h;
    auto o = h.options(dir.path(), colour);
    // The directive lets gateway through from DEBUG, while pelmar_lib stays at INFO and hides the
    // second line. The third target falls under the general WARN level.
    o.directives = "pelmar_lib::gateway=debug";
    auto guard = init(o);
    ASSERT_TRUE(guard);
    debug(kGateway, "shown");
    debug(kLib, "hidden");
    warn("other", "shown too");
    guard->release();
    auto file = read_file(dir / "pelmar.log.2025-03-07");
    EXPECT_EQ(count_lines(file), 2u);
    EXPECT_EQ(h.console_lines(), 2u);
    // Both outputs get the same bytes, colour codes included.
    EXPECT_EQ(file, h.console[0] + h.console[1]);
    EXPECT_EQ(file.find('\x1b') != std::string::npos, colour);
    EXPECT_EQ(file.find("hidden"), std::string::npos);
  }
}

TEST(LogFile, FullQueueDropsFromFileButNotFromConsole) {
  TempDir dir;
  Harness h;
  std::latch open_gate(1);
  auto o = h.options(dir.path());
  o.queue_capacity = 5;
  // The writer has to stop here before it takes a line from the queue; otherwise a place would
  // come free and a sixth line could get in.
  o.writer_gate = [&] { open_gate.wait(); };
  auto guard = init(o);
  ASSERT_TRUE(guard);
  for (int i = 0; i < 8; ++i) info(kLib, "line {}", i);
  EXPECT_EQ(h.console_lines(), 8u);
  open_gate.count_down();
  ASSERT_TRUE(flush());
  auto file = read_file(dir / "pelmar.log.2025-03-07");
  EXPECT_EQ(count_lines(file), 5u);
  EXPECT_NE(file.find("line 4"), std::string::npos);
  EXPECT_EQ(file.find("line 5"), std::string::npos);
}

TEST(LogFile, ReleasingTheGuardWritesOutTheQueue) {
  TempDir dir;
  Harness h;
  std::atomic<bool> slow{true};
  auto o = h.options(dir.path());
  o.writer_gate = [&] {
    // Only the first pass sleeps, so lines pile up behind it and release has a real backlog to
    // write out before it returns.
    if (slow.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  auto guard = init(o);
  ASSERT_TRUE(guard);
  for (int i = 0; i < 100; ++i) info(kLib, "line {}", i);
  guard->release();
  EXPECT_EQ(count_lines(read_file(dir / "pelmar.log.2025-03-07")), 100u);
  // After release, lines go to the console only.
  info(kLib, "late");
  EXPECT_EQ(count_lines(read_file(dir / "pelmar.log.2025-03-07")), 100u);
}

TEST(LogFile, FailedRollOverKeepsAppendingToCurrentFile) {
  TempDir dir;
  Harness h;
  h.now = utc(6, 12, 0, 0);
  std::filesystem::create_directory(dir / "pelmar.log.2025-03-07");  // next day's name is taken
  auto guard = init(h.options(dir.path()));
  ASSERT_TRUE(guard);
  info(kLib, "day one");
  h.now = utc(7, 1, 0, 0);
  info(kLib, "day two");
  info(kLib, "day two again");
  guard->release();
  // The lines of the new day go to the old file when the new one cannot be opened. The third shows
  // that logging carries on after the failed switch.
  EXPECT_EQ(count_lines(read_file(dir / "pelmar.log.2025-03-06")), 3u);
}

TEST(LogFile, InitFailsWhenTheFolderCannotBeMade) {
  TempDir dir;
  testing::write_file(dir / "blocker", "x");
  Harness h;
  // The parent of the wanted folder is a regular file, so init must return the system's error text
  // instead of a guard.
  auto guard = init(h.options(dir / "blocker" / "logs"));
  ASSERT_FALSE(guard);
  EXPECT_NE(guard.error().find("Not a directory (os error 20)"), std::string::npos) << guard.error();
}

TEST(LogFile, AppendsToExistingFileFromManyThreads) {
  TempDir dir;
  testing::write_file(dir / "pelmar.log.2025-03-07", "earlier\n");
  Harness h;
  auto guard = init(h.options(dir.path()));
  ASSERT_TRUE(guard);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) warn(kGateway, "t{} i{}", t, i);
    });
  // Threads are joined before the release, because lines logged after it would miss the file.
  for (auto& t : threads) t.join();
  guard->release();
  auto file = read_file(dir / "pelmar.log.2025-03-07");
  EXPECT_EQ(file.rfind("earlier\n", 0), 0u);
  // The earlier line plus 4 times 250 new ones. No line may be dropped, so the default queue must
  // cope with this burst.
  EXPECT_EQ(count_lines(file), 1001u);
}

}  // namespace
}  // namespace pelmar::log
