/*
 * Stores JSON values by key as files in the .pelmar folder of the profile's home and reads them
 * back, checking the bytes, the permissions, the results and the log records together. Reading
 * reports trouble by returning null and logging, while writing returns its error to the caller.
 * Null therefore has several causes on the read side, and the tests tell them apart by the log
 * level. LogCapture objects are opened just before the calls they watch, so their counts cover
 * those calls alone.
 */
#include "shell/settings_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/log_capture.hpp"
#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::read_file;
using testing::ScopedProfile;
using testing::TempDir;

class SettingsStore : public ::testing::Test {
 protected:
  // Declared before profile, which takes its path during construction and is destroyed first.
  TempDir home;
  ScopedProfile profile{home.path()};
  std::filesystem::path data() const { return home.path() / ".pelmar"; }
};

TEST(SettingsKey, Table) {
  struct Case {
    std::string key;
    bool valid;
  };
  // The empty key is valid, and EmptyKeyUsesDotJson shows the file it leads to. Dots, slashes and
  // backslashes are refused, so a key cannot name a path outside the folder; letters beyond ASCII
  // are refused too.
  const Case cases[] = {
      {"gateway", true}, {"bot_ids", true}, {"A-z_09", true}, {"", true},
      {"a.b", false},   {"a/b", false},    {"a\\b", false},  {"a b", false},
      {"é", false},     {"设置", false},    {"..", false},    {"a\n", false},
  };
  for (auto& c : cases) EXPECT_EQ(is_valid_settings_key(c.key), c.valid) << c.key;
}

TEST_F(SettingsStore, WriteCreatesFolderAndReadsBack) {
  LogCapture capture;
  ASSERT_FALSE(std::filesystem::exists(data()));
  // The members are given as b, then a, and are expected on disk as a, then b, because
  // nlohmann::json keeps object keys sorted.
  json value = {{"b", 1}, {"a", {{"d", json::array()}, {"c", true}}}};
  auto written = write_pelmar_config("gateway", value);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, "ok");
  const std::string text = "{\n  \"a\": {\n    \"c\": true,\n    \"d\": []\n  },\n  \"b\": 1\n}";
  EXPECT_EQ(read_file(data() / "gateway.json"), text);
  auto info = capture.at(log::Level::Info);
  ASSERT_EQ(info.size(), 1u);
  // The logged size counts the bytes of the serialized text, which has no final line break.
  EXPECT_EQ(info[0].message, "write_pelmar_config: wrote " + (data() / "gateway.json").string() + " (" +
                                 std::to_string(text.size()) + " bytes)");
  EXPECT_EQ(info[0].target, log::kGateway);
  EXPECT_EQ(read_pelmar_config("gateway"), value);
  struct stat st {};
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions. Folder and file are
  // open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data() / "gateway.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsStore, SecondWriteReplacesWholeFile) {
  ASSERT_TRUE(write_pelmar_config("k", json{{"long", std::string(500, 'x')}}));
  // One character after more than 500 shows a leftover tail at once if the old content were not
  // cut off.
  ASSERT_TRUE(write_pelmar_config("k", json(7)));
  EXPECT_EQ(read_file(data() / "k.json"), "7");
}

TEST_F(SettingsStore, EmptyKeyUsesDotJson) {
  ASSERT_TRUE(write_pelmar_config("", json("v")));
  EXPECT_EQ(read_file(data() / ".json"), "\"v\"");
  EXPECT_EQ(read_pelmar_config(""), json("v"));
}

TEST_F(SettingsStore, NullIsStoredAsTextNull) {
  ASSERT_TRUE(write_pelmar_config("n", json(nullptr)));
  // The file is checked first because a null from the read alone would look the same for a key
  // that was not stored.
  EXPECT_EQ(read_file(data() / "n.json"), "null");
  EXPECT_TRUE(read_pelmar_config("n").is_null());
}

TEST_F(SettingsStore, InvalidKeysAreRejected) {
  for (std::string key : {"a.b", "../x", "a\\b", "a b", "配置"}) {
    // A new capture for each key restarts the count, so the single record belongs to this key's
    // read.
    LogCapture capture;
    EXPECT_TRUE(read_pelmar_config(key).is_null());
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u) << key;
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message, "read_pelmar_config: invalid key '" + key + "'");
    auto written = write_pelmar_config(key, json(1));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "无效的配置键: " + key);
    EXPECT_EQ(capture.records().size(), 1u);  // the write logs nothing
  }
  // Neither the refused reads nor the refused writes created the data folder.
  EXPECT_FALSE(std::filesystem::exists(data()));
}

TEST_F(SettingsStore, ReadCasesTable) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file
    json expected;
    std::size_t warns, errors;
  };
  // A missing file is normal and stays silent, malformed JSON gives a warning, and bytes that are
  // not UTF-8 give an error. In the nul case the text before the zero byte is a whole document, so
  // a reader that stopped there would wrongly accept it.
  const Case cases[] = {
      {"missing", std::nullopt, nullptr, 0, 0},
      {"brace", "{", nullptr, 1, 0},
      {"array", "  [1, 2]\n ", json::array({1, 2}), 0, 0},
      {"trailing", "{} x", nullptr, 1, 0},
      {"two", "1 2", nullptr, 1, 0},
      {"notutf8", "\"\xff\"", nullptr, 0, 1},
      // Used to crash the page's read (a copy into the page's member order recursed per level).
      {"deep", std::string(43000, '[') + std::string(43000, ']'), nullptr, 1, 0},
      {"nul", std::string("{\"a\":1}") + '\0' + "junk", nullptr, 1, 0},
  };
  std::filesystem::create_directories(data());
  for (auto& c : cases) {
    if (c.content) testing::write_file(data() / (c.name + ".json"), *c.content);
    LogCapture capture;
    EXPECT_EQ(read_pelmar_config(c.name), c.expected) << c.name;
    EXPECT_EQ(capture.at(log::Level::Warn).size(), c.warns) << c.name;
    EXPECT_EQ(capture.at(log::Level::Error).size(), c.errors) << c.name;
    // The two counts cover warnings and errors alone, so this also rules out records of other
    // levels for the quiet cases.
    if (c.warns + c.errors == 0) {
      EXPECT_TRUE(capture.records().empty()) << c.name;
    }
  }
}

TEST_F(SettingsStore, UnreadableFileLogsTheSystemError) {
  // A folder under the file's name exists but cannot be read as a file. Unlike a missing file,
  // that is logged as an error.
  std::filesystem::create_directories(data() / "dir.json");
  LogCapture capture;
  EXPECT_TRUE(read_pelmar_config("dir").is_null());
  auto errors = capture.at(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message,
            "read_pelmar_config: failed to read " + (data() / "dir.json").string() + ": Is a directory (os error 21)");
}

TEST_F(SettingsStore, FailuresKeepTheOldValue) {
  ASSERT_TRUE(write_pelmar_config("keep", json{{"v", 1}}));
  // The folder blocks the write to its own key, and the value under the other key must come
  // through unchanged.
  std::filesystem::create_directories(data() / "folder.json");
  auto written = write_pelmar_config("folder", json(1));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "写入配置失败: Is a directory (os error 21)");
  EXPECT_EQ(read_pelmar_config("keep"), (json{{"v", 1}}));
}

TEST(SettingsStoreFolder, FolderThatCannotBeMade) {
  TempDir home;
  // The name of the data folder is taken by a regular file, so the write fails while making the
  // folder and reports that step instead of the file write.
  testing::write_file(home / ".pelmar", "a file");
  ScopedProfile profile(home.path());
  auto written = write_pelmar_config("x", json(1));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "创建配置目录失败: Not a directory (os error 20)");
}

}  // namespace
}  // namespace pelmar
