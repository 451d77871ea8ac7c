/*
 * Checks that the data and log folders are worked out from the current profile, and that asking
 * for them creates nothing on disk.
 */
#include "shell/app_data.hpp"

#include <gtest/gtest.h>

#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

using testing::ScopedProfile;

TEST(AppDataDir, UnderProfileAndCreatesNothing) {
  testing::TempDir home;
  ScopedProfile profile(home.path());
  EXPECT_EQ(app_data_dir(), home.path() / ".pelmar");
  EXPECT_EQ(app_log_dir(), home.path() / ".pelmar" / "logs");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".pelmar"));
}

TEST(AppDataDir, ComputedOnEveryCall) {
  testing::TempDir a, b;
  {
    ScopedProfile profile(a.path());
    EXPECT_EQ(app_data_dir(), a.path() / ".pelmar");
  }
  // A path cached at the first call would still name a's folder here.
  ScopedProfile profile(b.path());
  EXPECT_EQ(app_data_dir(), b.path() / ".pelmar");
}

TEST(AppDataDir, RelativeWithoutProfile) {
  // With no profile there is no base to join to, so both paths stay relative.
  ScopedProfile profile(std::nullopt);
  EXPECT_EQ(app_data_dir(), std::filesystem::path(".pelmar"));
  EXPECT_EQ(app_log_dir().generic_string(), ".pelmar/logs");
}

}  // namespace
}  // namespace pelmar
