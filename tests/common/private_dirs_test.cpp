#include "common/private_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(CreatePrivateDirs, CreatesMissingParentsOwnerOnly) {
  testing::TempDir root;
  auto deep = root / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dirs(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(mode_of(root / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  // Existing folders are fine and keep their mode.
  ::chmod(deep.c_str(), 0755);
  ASSERT_TRUE(create_private_dirs(deep));
  EXPECT_EQ(mode_of(deep), 0755u);
}

TEST(CreatePrivateDirs, FileInTheWayIsAnError) {
  testing::TempDir root;
  testing::write_file(root / "f", "x");
  auto result = create_private_dirs(root / "f" / "sub");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace pelmar
