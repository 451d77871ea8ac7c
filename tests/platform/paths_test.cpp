/*
 * Checks how the profile folder is chosen, from overrides first, then an absolute HOME, then the
 * account entry, and how the XDG variables are filled in from it. The environment and the
 * overrides are shared by the whole process, so each test has to put them back.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace pelmar::platform {
namespace {

using testing::ScopedEnv;

// The account's home differs between machines, so it is looked up; without an entry the path is
// empty.
std::filesystem::path account_home() {
  passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(ProfileDir, HomeWhenAbsoluteElseTheAccountEntry) {
  struct Case {
    const char* home;  // nullptr: unset
    std::filesystem::path expected;
  };
  // A value that is not absolute counts as unset, and "~" is not expanded.
  const Case cases[] = {
      {"/tmp/pelmar-profile", "/tmp/pelmar-profile"},
      {"/", "/"},
      {nullptr, account_home()},
      {"", account_home()},
      {"relative/home", account_home()},
      {"~", account_home()},
  };
  for (const auto& c : cases) {
    ScopedEnv env("HOME", c.home);
    auto dir = profile_dir();
    ASSERT_TRUE(dir) << (c.home ? c.home : "(unset)");
    EXPECT_EQ(*dir, c.expected) << (c.home ? c.home : "(unset)");
  }
}

TEST(ProfileDir, OverridesWinOverHome) {
  ScopedEnv env("HOME", "/tmp/from-env");
  set_path_overrides({.profile = "/tmp/from-test"});
  EXPECT_EQ(profile_dir(), std::filesystem::path("/tmp/from-test"));
  // Each call replaces all overrides, so the earlier profile is gone here, and the empty set below
  // brings HOME back.
  set_path_overrides({.no_profile = true});
  EXPECT_EQ(profile_dir(), std::nullopt);
  set_path_overrides({});
  EXPECT_EQ(profile_dir(), std::filesystem::path("/tmp/from-env"));
}

TEST(XdgDefaults, UnsetOrRelativeFoldersFollowTheProfile) {
  ScopedEnv home("HOME", "/tmp/pelmar-xdg-home");
  ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  ScopedEnv data("XDG_DATA_HOME", "/elsewhere/data");
  set_xdg_defaults_from_profile();
  EXPECT_STREQ(std::getenv("XDG_CACHE_HOME"), "/tmp/pelmar-xdg-home/.cache");
  EXPECT_STREQ(std::getenv("XDG_CONFIG_HOME"), "/tmp/pelmar-xdg-home/.config");
  EXPECT_STREQ(std::getenv("XDG_DATA_HOME"), "/elsewhere/data");
}

}  // namespace
}  // namespace pelmar::platform
