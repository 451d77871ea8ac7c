/*
 * Runs the JSON writer, its pretty printer and the file copy against real files in temporary
 * folders, and checks what is left on disk after success and after failure. A write goes to a
 * hidden sibling, `.x.json.tmp` for `x.json`, which is then renamed over the target. The tests
 * therefore look for whole old or new content, for no leftover sibling and, in several cases, for
 * the error logged by the step that failed. Some tests change state of the whole process, such as
 * the file size limit, a signal handler or a timer, and put it back afterwards.
 */
#include "shell/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <csignal>

#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(AtomicWrite, WritesPrettyTextAndLeavesNoTemporary) {
  TempDir dir;
  LogCapture capture;
  auto target = dir / "device.json";
  ASSERT_TRUE(atomic_write_json(target, json{{"device_id", "abc"}}));
  EXPECT_EQ(read_file(target), "{\n  \"device_id\": \"abc\"\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / ".device.json.tmp"));
  auto debug = capture.at(log::Level::Debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].message, "atomic_write_json: 写入 " + target.string());
  EXPECT_EQ(debug[0].target, log::kGateway);
  EXPECT_TRUE(capture.at(log::Level::Error).empty());
}

TEST(AtomicWrite, PrettyFormTable) {
  struct Case {
    json value;
    std::string text;
  };
  // Keys come out sorted, because the library keeps objects in an ordered map: `b` is given first
  // but `a` is printed first. Empty objects and arrays stay on one line at whatever level they
  // sit.
  std::vector<Case> cases = {
      {json(nullptr), "null"},
      {json::object(), "{}"},
      {json::array(), "[]"},
      {json{{"b", 1}, {"a", {{"d", json::array()}, {"c", true}}}},
       "{\n  \"a\": {\n    \"c\": true,\n    \"d\": []\n  },\n  \"b\": 1\n}"},
      {json::array({1, "x"}), "[\n  1,\n  \"x\"\n]"},
  };
  TempDir dir;
  for (auto& c : cases) {
    ASSERT_TRUE(atomic_write_json(dir / "v.json", c.value));
    EXPECT_EQ(read_file(dir / "v.json"), c.text);
  }
}

TEST(AtomicWrite, PrettyFormIsTheLibrarysUpToTheDepthBound) {
  // Up to kPrettyJsonDepth levels the text is exactly the library's two-space form.
  json value = json{{"k", json::array({1, 2.5, "é\"\n", nullptr, json::object(), json::array()})}, {"a", false}};
  // The starting value already has two levels, an array inside an object, so counting from 2 ends
  // at kPrettyJsonDepth levels. Its empty containers are not counted.
  for (std::size_t i = 2; i < kPrettyJsonDepth; ++i) value = json{{"level", value}, {"n", i}};
  EXPECT_EQ(pretty_json(value), value.dump(2));
}

TEST(AtomicWrite, DeepValuesGrowTheTextLinearly) {
  // The issue's input: a 20 KB nested value from the page used to become a 200 MB file.
  json value = json::array();
  for (int i = 0; i < 500; ++i) value = json::array({value, i});
  const std::string compact = value.dump();
  // The compact text has 2892 characters: 2 for the innermost `[]`, then two brackets, a comma and
  // the digits of i for each of the 500 wraps.
  ASSERT_GT(compact.size(), 2500u);
  const std::string pretty = pretty_json(value);
  // Each indented level adds three line breaks and their indents, which comes to roughly 3 *
  // kPrettyJsonDepth squared in total. The allowance depends on the bound alone, so indenting all
  // 500 levels would overrun it.
  EXPECT_LT(pretty.size(), compact.size() + 4 * kPrettyJsonDepth * kPrettyJsonDepth);
  EXPECT_EQ(json::parse(pretty), value);
  // Past the bound a value sits compact on the line where it starts.
  const std::string indent(2 * kPrettyJsonDepth, ' ');
  EXPECT_NE(pretty.find("\n" + indent + "[[[["), std::string::npos);
  // No line may be indented deeper than the bound, neither on the way in nor on the way out.
  EXPECT_EQ(pretty.find("\n" + indent + "  "), std::string::npos);

  TempDir dir;
  ASSERT_TRUE(atomic_write_json(dir / "deep.json", value));
  EXPECT_EQ(read_file(dir / "deep.json"), pretty);
}

TEST(AtomicWrite, ReplacesWholeFileOwnerOnly) {
  TempDir dir;
  auto target = dir / "state.json";
  // The old text is longer than the new one and has a wider mode, so overwriting in place would
  // show as trailing x's, and a mode carried over would show as 0644.
  testing::write_file(target, std::string(4096, 'x'));
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(atomic_write_json(target, json{{"k", 1}}));
  EXPECT_EQ(read_file(target), "{\n  \"k\": 1\n}");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, StrayTemporaryIsReused) {
  TempDir dir;
  auto temp = dir / ".a.json.tmp";
  // The new text is 12 bytes long, so a temporary reopened without being emptied would leave 88
  // z's behind it. The mode has to be set explicitly too, as the one passed to open applies only
  // when a file is created.
  testing::write_file(temp, std::string(100, 'z'));
  ::chmod(temp.c_str(), 0666);
  ASSERT_TRUE(atomic_write_json(dir / "a.json", json{{"n", 2}}));
  EXPECT_EQ(read_file(dir / "a.json"), "{\n  \"n\": 2\n}");
  EXPECT_FALSE(std::filesystem::exists(temp));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, MissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  LogCapture capture;
  auto target = dir / "missing" / "x.json";
  auto result = atomic_write_json(target, json{{"a", 1}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  auto errors = capture.at(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "atomic_write_json: 写 .tmp 失败 " + (dir / "missing" / ".x.json.tmp").string() +
                                   ": No such file or directory (os error 2)");
  // The missing parent is reported and must not be created as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// A write that stops part way (here at the file size limit, as at a full disk) leaves the old
// target and no temporary file.
TEST(AtomicWrite, FailedWriteRemovesThePartWrittenTemporary) {
  TempDir dir;
  auto target = dir / "big.json";
  testing::write_file(target, "old");
  LogCapture capture;
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
  // EFBIG, the error 27 expected below.
  auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
  // again. The text needs over 65536 bytes, so the write breaks off after some of it is on disk.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = atomic_write_json(target, json{{"text", std::string(64 * 1024, 'x')}});
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);
  // The checks wait until limit and handler are restored, because a failing ASSERT returns at once
  // and the later tests would run under the limit.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  auto errors = capture.at(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(starts_with(errors[0].message, "atomic_write_json: 写 .tmp 失败 " + (dir / ".big.json.tmp").string()))
      << errors[0].message;
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / ".big.json.tmp"));
}

TEST(AtomicWrite, TargetIsFolderKeepsItAndRemovesTemporary) {
  TempDir dir;
  LogCapture capture;
  auto target = dir / "conf.json";
  std::filesystem::create_directory(target);
  testing::write_file(target / "inside", "old");
  // The temporary lies beside the folder and can be written, so only the rename is refused: a file
  // cannot replace a directory.
  auto result = atomic_write_json(target, json{{"a", 1}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  auto errors = capture.at(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(starts_with(errors[0].message, "atomic_write_json: rename 失败 " + (dir / ".conf.json.tmp").string() +
                                                 " -> " + target.string() + ": "))
      << errors[0].message;
  EXPECT_EQ(read_file(target / "inside"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / ".conf.json.tmp"));
}

TEST(AtomicWrite, RefusedRenameKeepsOldContent) {
  if (::geteuid() == 0) {
    // Root ignores folder permissions; use a folder-over-file rename refusal instead.
    TempDir dir;
    auto target = dir / "t.json";
    std::filesystem::create_directory(target);
    testing::write_file(target / "keep", "old");
    ASSERT_FALSE(atomic_write_json(target, json(1)));
    EXPECT_EQ(read_file(target / "keep"), "old");
    return;
  }
  TempDir dir;
  auto target = dir / "t.json";
  testing::write_file(target, "old");
  ::chmod(dir.path().c_str(), 0500);
  // Mode 0500 lets no entry be created or replaced in the folder. It is opened again before the
  // checks, so that a failing ASSERT does not leave it closed.
  auto result = atomic_write_json(target, json(1));
  ::chmod(dir.path().c_str(), 0700);
  ASSERT_FALSE(result);
  EXPECT_EQ(read_file(target), "old");
}

TEST(AtomicWrite, InvalidNamesWriteNothing) {
  TempDir dir;
  // None of these ends in a usable file name: `..`, nothing after the slash, the root, and a name
  // with the byte 0xff, which never occurs in UTF-8.
  for (auto path : {dir.path() / "sub" / "..", dir.path() / "sub" / "", std::filesystem::path("/"),
                    dir.path() / std::string("bad\xff.json")}) {
    LogCapture capture;
    auto result = atomic_write_json(path, json(1));
    ASSERT_FALSE(result) << path;
    auto errors = capture.at(log::Level::Error);
    ASSERT_EQ(errors.size(), 1u) << path;
    EXPECT_EQ(errors[0].message, "atomic_write_json: 无效的 path \"" + path.string() + "\"");
  }
  // Still empty means that `sub` was not created either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(AtomicWrite, InvalidNameIsQuotedWithEscapes) {
  LogCapture capture;
  ASSERT_FALSE(atomic_write_json("a\\b\"c/..", json(1)));
  ASSERT_EQ(capture.at(log::Level::Error).size(), 1u);
  // In the logged path the backslash and the quote each gain a backslash, so the quoted text has
  // one clear end.
  EXPECT_EQ(capture.at(log::Level::Error)[0].message, R"(atomic_write_json: 无效的 path "a\\b\"c/..")");
}

TEST(AtomicWrite, ConcurrentWritersOfOneTargetNeverMix) {
  TempDir dir;
  auto target = dir / "shared.json";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      // The pad's letter follows from the writer's number, for example 20000 d's for writer 3, so
      // a file mixed from two writers either fails to parse or has a pad that does not match. All
      // threads use the same temporary name, so they must be kept from renaming or truncating each
      // other's unfinished file.
      json value = {{"writer", t}, {"pad", std::string(20000, static_cast<char>('a' + t))}};
      for (int i = 0; i < 20; ++i)
        if (!atomic_write_json(target, value)) ++failures;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  auto parsed = json::parse(read_file(target));
  int writer = parsed["writer"];
  EXPECT_EQ(parsed["pad"], std::string(20000, static_cast<char>('a' + writer)));
  EXPECT_FALSE(std::filesystem::exists(dir / ".shared.json.tmp"));
}

// A timer signal whose handler does not restart system calls, as a debugger's or a fuzzer's
// does: every system call that can be interrupted meanwhile is, now and then.
class InterruptingTimer {
 public:
  // The flags stay zero, without SA_RESTART, so an interrupted call returns EINTR. An empty
  // handler is needed, as an ignored signal would interrupt nothing. It is installed before the
  // timer starts, because an unhandled SIGALRM ends the process; the timer then fires every 50
  // microseconds.
  InterruptingTimer() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    ::sigaction(SIGALRM, &action, &previous_);
    const itimerval every{{0, 50}, {0, 50}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
  }
  // A zero interval stops the timer. That comes first, so that no tick meets the restored handler.
  ~InterruptingTimer() {
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
};

TEST(AtomicCopy, CopiesTheBytesAndPermissionsWhateverInterruptsIt) {
  TempDir dir;
  const auto source = dir / "sessions.json";
  std::string bytes(512 << 10, '\0');
  // The pattern repeats every 251 bytes, which divides no power-of-two buffer size. A block lost
  // or written twice therefore shows: a shift of 4096 bytes moves the pattern by 80.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  testing::write_file(source, bytes);
  ::chmod(source.c_str(), 0640);
  InterruptingTimer timer;
  for (int round = 0; round < 100; ++round) {
    const auto target = dir / ("copy-" + std::to_string(round));
    auto copied = atomic_copy_file(source, target);
    ASSERT_TRUE(copied) << "round " << round << ": " << copied.error();
    ASSERT_EQ(read_file(target), bytes) << "round " << round;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // A copy takes over the source's mode, while a JSON write sets 0600.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST(AtomicCopy, AMissingSourceWritesNothing) {
  TempDir dir;
  LogCapture capture;
  auto copied = atomic_copy_file(dir / "absent.json", dir / "copy.json");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.json"));
}

}  // namespace
}  // namespace pelmar
