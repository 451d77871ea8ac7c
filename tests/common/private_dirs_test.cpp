/*
 * Runs create_private_dirs and make_private_tree on real folders below a temporary root and reads
 * the permission bits back through mode_of. Starting modes are set with chmod, so they don't
 * depend on the umask of the test run. The first function gives a mode just to the folders it
 * makes, while the second also tightens what is already there.
 */
#include "common/private_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  // EXPECT_EQ lets the function carry on after a failed stat, so st starts zeroed. The mask below
  // drops the file type: 040755 becomes 0755.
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

TEST(MakePrivateTree, TakesGroupAndOtherBitsOffEverythingBelow) {
  testing::TempDir root;
  auto top = root / "data";
  testing::write_file(top / "storage" / "deep" / "local.sqlite3", "x");
  testing::write_file(top / "top.txt", "x");
  testing::write_file(root / "outside", "x");
  for (auto p : {top, top / "storage", top / "storage" / "deep"}) ::chmod(p.c_str(), 0755);
  ::chmod((top / "storage" / "deep" / "local.sqlite3").c_str(), 0664);
  ::chmod((top / "top.txt").c_str(), 0744);
  ::chmod((root / "outside").c_str(), 0644);
  // A walk that followed this link would turn outside from 0644 into 0600.
  std::filesystem::create_symlink(root / "outside", top / "link");

  ASSERT_TRUE(make_private_tree(top));
  EXPECT_EQ(mode_of(top), 0700u);
  EXPECT_EQ(mode_of(top / "storage"), 0700u);
  EXPECT_EQ(mode_of(top / "storage" / "deep"), 0700u);
  EXPECT_EQ(mode_of(top / "storage" / "deep" / "local.sqlite3"), 0600u);
  // Only the owner's bits survive: 0744 becomes 0700, while 0664 above becomes 0600.
  EXPECT_EQ(mode_of(top / "top.txt"), 0700u);
  EXPECT_EQ(mode_of(root / "outside"), 0644u) << "a link's target is left alone";

  // A missing folder is made owner-only.
  ASSERT_TRUE(make_private_tree(root / "new" / "cache"));
  EXPECT_EQ(mode_of(root / "new" / "cache"), 0700u);
}

}  // namespace
}  // namespace pelmar
