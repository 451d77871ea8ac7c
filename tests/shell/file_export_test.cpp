/*
 * Exercises write_file from the path text to the bytes on disk: how a leading ~/ is turned into
 * HOME, when it stays literal, what happens to an existing file, and which error text a failed
 * write returns. On success the result holds the path that was really used, so the checks read the
 * file back through that path. Relative paths resolve against the working directory, so those
 * cases run inside InFolder, while the others give full paths below their own temporary folder.
 */
#include "shell/file_export.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// Runs the test body with the working directory in a fresh folder.
struct InFolder {
  TempDir dir;
  // The old directory is saved before the constructor body changes it. The destructor body goes
  // back before the members are destroyed, so the process has left the folder by the time TempDir
  // goes.
  std::filesystem::path old = std::filesystem::current_path();
  InFolder() { std::filesystem::current_path(dir.path()); }
  ~InFolder() { std::filesystem::current_path(old); }
};

TEST(WriteFile, HomeExpansionTable) {
  struct Case {
    std::string path;
    std::string written;  // relative to the working folder, {H} for HOME
  };
  // The tilde is expanded just when a slash follows it. A backslash is an ordinary file name
  // character here, and ~user is not looked up.
  const Case cases[] = {
      {"~/Desktop/x.txt", "{H}/Desktop/x.txt"},
      {"~\\Desktop\\x.txt", "~\\Desktop\\x.txt"},
      {"~", "~"},
      {"~user/x.txt", "~user/x.txt"},
      {"plain.txt", "plain.txt"},
  };
  for (auto& c : cases) {
    // A fresh folder and HOME for each case keep a file of one case from satisfying the next.
    InFolder here;
    TempDir home;
    ScopedEnv env("HOME", home.path().c_str());
    auto result = write_file(c.path, "chat");
    ASSERT_TRUE(result) << c.path << ": " << result.error();
    std::string expected = c.written;
    // The three characters of {H} give way to the home path: {H}/Desktop/x.txt becomes that path
    // plus /Desktop/x.txt.
    if (expected.rfind("{H}", 0) == 0) expected = home.path().string() + expected.substr(3);
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(read_file(expected), "chat") << c.path;
  }
}

TEST(WriteFile, WithoutProfileUsesFolderNamedTilde) {
  InFolder here;
  testing::ScopedProfile profile(std::nullopt);
  auto result = write_file("~/Desktop/x.txt", "history");
  ASSERT_TRUE(result);
  // With no home to expand to, the tilde is an ordinary folder name, and the missing parents ~ and
  // Desktop are created.
  EXPECT_EQ(*result, "~/Desktop/x.txt");
  EXPECT_EQ(read_file(here.dir / "~" / "Desktop" / "x.txt"), "history");
}

TEST(WriteFile, HomeNotUtf8IsNotUsed) {
  InFolder here;
  // The byte 0xff cannot occur in UTF-8, so this HOME counts as none.
  ScopedEnv env("HOME", "/tmp/\xff");
  auto result = write_file("~/a.txt", "x");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "~/a.txt");
}

TEST(WriteFile, ReplacesAndEmptiesExistingFile) {
  TempDir dir;
  testing::write_file(dir / "f.txt", "old content that is long");
  ASSERT_TRUE(write_file((dir / "f.txt").string(), "new"));
  EXPECT_EQ(read_file(dir / "f.txt"), "new");
  ASSERT_TRUE(write_file((dir / "f.txt").string(), ""));
  EXPECT_EQ(read_file(dir / "f.txt"), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "f.txt"));
}

TEST(WriteFile, WithoutOverwriteLeavesAnExistingFileAndSaysSo) {
  TempDir dir;
  testing::write_file(dir / "f.txt", "kept");
  auto refused = write_file((dir / "f.txt").string(), "new", /*overwrite=*/false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "文件已存在: " + (dir / "f.txt").string());
  EXPECT_EQ(read_file(dir / "f.txt"), "kept");
  // Refusing to overwrite does not stop a new file from being written, nor its missing parent
  // folder from being made.
  auto fresh = write_file((dir / "sub" / "g.txt").string(), "new", /*overwrite=*/false);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(read_file(dir / "sub" / "g.txt"), "new");
}

TEST(WriteFile, ErrorsTable) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  testing::write_file(dir / "file", "x");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // A folder as the target fails at the write, a regular file used as a parent fails earlier, when
  // the folders are made. For the second case just the start of the message is fixed.
  const Case cases[] = {
      {dir / "folder", "写入失败: Is a directory (os error 21)"},
      {dir / "file" / "x.txt", "创建目录失败: "},
      {dir / "file" / "sub" / "x.txt", "创建目录失败: Not a directory (os error 20)"},
  };
  for (auto& c : cases) {
    auto result = write_file(c.path.string(), "x");
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
  }
  EXPECT_EQ(read_file(dir / "file"), "x");
}

}  // namespace
}  // namespace pelmar
