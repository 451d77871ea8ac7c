/*
 * Checks the one path by which openclaw.json is read, edited and replaced. An edit reads the file,
 * hands the result to a callback, and writes the document if the callback returns true; false ends
 * it without a write, and an error is passed on. If another program changes the file before the
 * rename, the cycle starts again and the callback runs again on the new content, up to a fixed
 * number of attempts. The tests cover strict parsing, the layout of new files, threads, a killed
 * writer and such foreign writes, using the edit hook to place a change at the critical moment.
 */
#include "gateway/openclaw_config.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "gateway/openclaw_home.hpp"
#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using nlohmann::json;
using pelmar::testing::read_file;
using pelmar::testing::ScopedEnv;
using pelmar::testing::TempDir;
using pelmar::testing::write_file;
namespace fs = std::filesystem;

// The whole document written by one edit.
Status write_document(const json& value) {
  // The content read is ignored and replaced, so this also works when the file is missing.
  return edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    read.document = value;
    return true;
  });
}

class OpenclawConfig : public ::testing::Test {
 protected:
  // The hooks set below capture local variables by reference. One left in place would be called by
  // a later edit after those variables are gone.
  void TearDown() override { set_openclaw_edit_hook({}); }
  TempDir dir_;
  ScopedEnv home_{"OPENCLAW_HOME", dir_.path().c_str()};
  fs::path file_ = dir_ / ".openclaw" / "openclaw.json";
  // Writes the raw text directly, past the edit cycle, so that broken files can be set up too.
  void put(const std::string& text) {
    fs::create_directories(file_.parent_path());
    write_file(file_, text);
  }
};

TEST_F(OpenclawConfig, ParsesStandardJsonOnly) {
  // Comments, trailing commas, a byte order mark and anything after the first value are refused. A
  // zero byte does not end the text, so what follows it counts as well. Nesting of 512 levels is
  // accepted and 60000 is refused with an error instead of exhausting the stack.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {" {\"a\": [1, 2.5, null, true]} \n", true},
      {"\xEF\xBB\xBF{}", false},
      {"{} // comment", false},
      {"/* c */ {}", false},
      {"{\"a\": 1,}", false},
      {"[1,]", false},
      {"{} {}", false},
      {"{} x", false},
      {"", false},
      {"{\"a\": \"\xFF\"}", false},
      {std::string("{\"version\":\"9.9.9\"}") + '\0' + "<anything>", false},
      {std::string(512, '[') + std::string(512, ']'), true},
      {"{\"a\":" + std::string(60000, '[') + std::string(60000, ']') + "}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_openclaw_json(c.text).has_value(), c.ok) << c.text;
  // For a repeated key the last value wins whole; the earlier one is not merged into it.
  auto dup = parse_openclaw_json(R"({"k": 1, "k": {"x": 2}})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(*dup, json::parse(R"({"k": {"x": 2}})"));
}

TEST_F(OpenclawConfig, ReadingGivesNothingForEveryBrokenFile) {
  EXPECT_EQ(read_openclaw_config().state, OpenclawConfigRead::State::Missing);
  EXPECT_EQ(load_openclaw_config_for_reading(), std::nullopt);
  EXPECT_FALSE(fs::exists(file_.parent_path()));  // readers create nothing
  // The last text ends its string after 0xC3, the first byte of a two-byte UTF-8 character, so it
  // is cut off in the middle of a character.
  for (const std::string text : {"\xEF\xBB\xBF{}", "{\"a\": 1,}", "{} // x", "{\"a\": \"\xC3\"}"}) {
    put(text);
    EXPECT_EQ(load_openclaw_config_for_reading(), std::nullopt) << text;
  }
  put("{\"b\": 1, \"a\": 2}");
  EXPECT_EQ(load_openclaw_config_for_reading(), json::parse(R"({"a": 2, "b": 1})"));
}

TEST_F(OpenclawConfig, AnEditOfAMissingFileStartsFromAnEmptyObjectAndMakesThePrivateHomeToWrite) {
  ASSERT_TRUE(edit_openclaw_config([](OpenclawConfigRead& read) -> Result<bool> {
    EXPECT_EQ(read.state, OpenclawConfigRead::State::Missing);
    EXPECT_EQ(read.document, json::object());
    // Returning false is a success without a write, so the edit as a whole still holds true.
    return false;
  }));
  EXPECT_FALSE(fs::exists(file_.parent_path()));  // nothing to write, nothing made
  ASSERT_TRUE(edit_openclaw_config([](OpenclawConfigRead& read) -> Result<bool> {
    read.document["a"] = 1;
    return true;
  }));
  // The folder is made by the first real write, with all rights for the owner and none for others.
  EXPECT_EQ(fs::status(file_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_file(file_), "{\n  \"a\": 1\n}");
}

TEST_F(OpenclawConfig, EditorsRefuseFilesTheyCannotReadOrParse) {
  struct Case {
    std::string text;
    std::string prefix;
  } cases[] = {
      {"{\"a\": \"\xFF\"}", "读取 openclaw.json 失败: "},
      {"{\"a\": 1,}", "解析 openclaw.json 失败: "},
      {"\xEF\xBB\xBF{}", "解析 openclaw.json 失败: "},
  };
  for (const auto& c : cases) {
    put(c.text);
    // This check turns the outcome of a read into either an editable document or an error. An
    // invalid encoding counts as a failed read, not as a failed parse.
    auto editable = editable_openclaw_config(read_openclaw_config());
    ASSERT_FALSE(editable.has_value()) << c.text;
    EXPECT_EQ(editable.error().rfind(c.prefix, 0), 0u) << editable.error();
    // A refused file keeps its bytes, so the user can still repair it by hand.
    EXPECT_EQ(read_file(file_), c.text);
  }
  fs::remove(file_);
  fs::create_directory(file_);  // a folder in its place cannot be read
  auto editable = editable_openclaw_config(read_openclaw_config());
  ASSERT_FALSE(editable.has_value());
  EXPECT_EQ(editable.error(), "读取 openclaw.json 失败: Is a directory (os error 21)");
  // An edit's error ends the cycle unwritten, with that error.
  EXPECT_EQ(edit_openclaw_config([](OpenclawConfigRead& read) -> Result<bool> {
              // A folder still stands in the file's place here, yet the callback's own error comes
              // back. The callback therefore runs even when the read failed, and one that needs
              // the old content has to check it with editable_openclaw_config first.
              read.document = json::object();
              return fail("no");
            }),
            Status(fail("no")));
  EXPECT_TRUE(fs::is_directory(file_));
}

// A file that is not there yet has no layout of its own to keep (see openclaw_layout_test).
TEST_F(OpenclawConfig, SavesANewFileSortedTwoSpaceOwnerOnly) {
  // The numbers must keep their kind: 98304.0 stays a float beside the integer 98304, and
  // 18446744073709551615, the largest unsigned 64-bit value, must not turn into a float or a
  // negative number.
  auto doc = parse_openclaw_json(R"({"z": {"b": [3, {"y": 1, "x": 2}], "a": {}}, "m": "中文 \"q\"", "f": 98304.0,
          "i": 98304, "e": [], "big": 18446744073709551615, "neg": -5, "small": 0.1})");
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(write_document(*doc).has_value());
  EXPECT_EQ(read_file(file_),
            "{\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"e\": [],\n"
            "  \"f\": 98304.0,\n"
            "  \"i\": 98304,\n"
            "  \"m\": \"中文 \\\"q\\\"\",\n"
            "  \"neg\": -5,\n"
            "  \"small\": 0.1,\n"
            "  \"z\": {\n"
            "    \"a\": {},\n"
            "    \"b\": [\n"
            "      3,\n"
            "      {\n"
            "        \"x\": 2,\n"
            "        \"y\": 1\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(OpenclawConfig, ObjectRuleAndMemberLookup) {
  // An existing object is kept and extended, while an array or null in its place is replaced by an
  // empty object. The returned reference points into the document, which lets the calls nest to
  // build a deeper path.
  json doc = json::parse(R"({"keep": {"x": 1}, "replace": [1], "null": null})");
  ensure_object_member(doc, "keep")["y"] = 2;
  ensure_object_member(doc, "replace")["y"] = 3;
  ensure_object_member(ensure_object_member(doc, "new"), "deeper")["z"] = true;
  ensure_object_member(doc, "null");
  EXPECT_EQ(doc, json::parse(R"({"keep": {"x": 1, "y": 2}, "replace": {"y": 3}, "new": {"deeper": {"z": true}},
                                 "null": {}})"));
  ASSERT_NE(find_member(doc, {"new", "deeper", "z"}), nullptr);
  EXPECT_EQ(*find_member(doc, {"new", "deeper", "z"}), true);
  // A path that meets something other than an object gives a null pointer instead of throwing, and
  // array elements cannot be reached by index.
  EXPECT_EQ(find_member(doc, {"keep", "x", "deeper"}), nullptr);  // through a number
  EXPECT_EQ(find_member(doc, {"missing"}), nullptr);
  EXPECT_EQ(find_member(json::array({1}), {"0"}), nullptr);
}

TEST_F(OpenclawConfig, EditsOfThisProcessAreNeverLost) {
  put(R"({"count": 0})");
  constexpr int kThreads = 6, kEdits = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEdits; ++i) {
        ASSERT_TRUE(edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
          auto& doc = read.document;
          // A read followed by a write of the same counter: two overlapping cycles would both
          // store the same number and one step would be lost. With 6 threads of 25 edits the total
          // must be 150.
          doc["count"] = doc["count"].get<int>() + 1;
          // A member for each thread shows whose edits were lost if the total is wrong.
          doc["by"][std::to_string(t)] = i + 1;
          return true;
        }));
      }
    });
  }
  for (auto& t : threads) t.join();
  auto doc = load_openclaw_config_for_reading();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["count"], kThreads * kEdits);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ((*doc)["by"][std::to_string(t)], kEdits);
}

// A writer killed at any moment leaves the old or the new whole file, never a torn one.
TEST_F(OpenclawConfig, KilledWriterLeavesAWholeFile) {
  // Both documents have the same 4000 keys but different values, so a mixture of the two equals
  // neither. Their size makes each write long enough to be hit by the kill.
  json a = json::object(), b = json::object();
  for (int i = 0; i < 4000; ++i) {
    a["key" + std::to_string(i)] = "a-value-" + std::to_string(i);
    b["key" + std::to_string(i)] = std::string(20, 'b');
  }
  ASSERT_TRUE(write_document(a).has_value());
  // The fixed seed repeats the same series of delays on each run.
  std::mt19937 random(12345);
  int saw_a = 0, saw_b = 0;
  for (int round = 0; round < 30; ++round) {
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      // The child rewrites the file without end, b first and then a in turn, and sends one byte
      // after each round so the parent knows how far it has come. It leaves through _exit, which
      // skips the exit handlers inherited from the test process.
      for (int i = 0;; ++i) {
        (void)write_document(i % 2 ? a : b);
        char done = 1;
        if (write(progress[1], &done, 1) != 1) _exit(1);
      }
    }
    ::close(progress[1]);
    // Let a few rewrites complete, then kill somewhere inside the next ones.
    for (int done = 0; done < round % 3; ++done) {
      char byte;
      ASSERT_EQ(read(progress[0], &byte, 1), 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // The child must be gone before the file is read, or it could still replace it during the
    // check. This also reaps the process.
    waitpid(child, &status, 0);
    ::close(progress[0]);
    const auto text = read_file(file_);
    auto doc = parse_openclaw_json(text);
    ASSERT_TRUE(doc.has_value()) << "round " << round << ": " << doc.error();
    ASSERT_TRUE(*doc == a || *doc == b) << "round " << round;
    (*doc == a ? saw_a : saw_b)++;
  }
  // Both contents were seen: the kills landed at varying points of the rewrite loop.
  EXPECT_GT(saw_a, 0);
  EXPECT_GT(saw_b, 0);
}

// The gateway rewrites openclaw.json on its own (agents.create, its migrations); one of its
// writes that lands after our read and before our rename is kept, and our edit is made on it.
TEST_F(OpenclawConfig, AWriteOfAnotherProgramBetweenTheReadAndTheRenameIsKept) {
  put("{\n  \"gateway\": {\n    \"port\": 18789\n  }\n}\n");
  const std::string theirs = "{\n  \"gateway\": {\n    \"port\": 18789\n  },\n  \"agents\": {\n    \"entries\": {\n"
                             "      \"sales\": {\n        \"name\": \"sales\"\n      }\n    }\n  }\n}\n";
  // The hook acts on its first call alone. The first attempt finds the file changed and is given
  // up, and the second runs undisturbed, which makes two calls of the callback.
  int edits = 0, hooks = 0;
  set_openclaw_edit_hook([&] {
    // The other program's own way: a file of its own renamed over the target.
    if (hooks++ > 0) return;
    write_file(file_.parent_path() / "openclaw.json.gateway", theirs);
    fs::rename(file_.parent_path() / "openclaw.json.gateway", file_);
  });
  ASSERT_TRUE(edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    ++edits;
    // The change is made to read.document, which is new on each attempt. A callback that kept a
    // copy from its first call would bring back the old content.
    read.document["tools"]["exec"]["mode"] = "full";
    return true;
  }));
  EXPECT_EQ(edits, 2);
  // Their text ends in a line break, a closing brace and another line break. Those 3 characters
  // are cut off, the new member is put in, and the ending is added again, so the rest must match
  // byte for byte.
  EXPECT_EQ(read_file(file_), theirs.substr(0, theirs.size() - 3) +
                                  ",\n  \"tools\": {\n    \"exec\": {\n      \"mode\": \"full\"\n    }\n  }\n}\n");
  EXPECT_FALSE(fs::exists(file_.parent_path() / ".openclaw.json.tmp"));
}

TEST_F(OpenclawConfig, AFileThatKeepsChangingFailsTheEditAndKeepsTheOtherWrites) {
  put("{}");
  int writes = 0;
  // Each attempt meets a new content, so none can succeed. The number written tells how many
  // attempts there were.
  set_openclaw_edit_hook([&] { write_file(file_, "{\"round\": " + std::to_string(++writes) + "}"); });
  int edits = 0;
  auto edited = edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    ++edits;
    read.document["ours"] = true;
    return true;
  });
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), "写入配置失败: openclaw.json 在修改期间被反复改写");
  EXPECT_EQ(edits, kOpenclawEditAttempts);
  // The last foreign write stands and the member ours is in no file: giving up must not overwrite
  // what the other program stored.
  EXPECT_EQ(read_file(file_), "{\"round\": " + std::to_string(kOpenclawEditAttempts) + "}");
  EXPECT_FALSE(fs::exists(file_.parent_path() / ".openclaw.json.tmp"));
}
