#pragma once
// Redirects the platform folders (profile, executable folder, temporary folder) for the scope,
// then restores the real ones.
#include <filesystem>
#include <optional>

#include "platform/paths.hpp"

namespace pelmar::testing {

class ScopedPaths {
 public:
  explicit ScopedPaths(platform::PathOverrides overrides) { platform::set_path_overrides(std::move(overrides)); }
  ~ScopedPaths() { platform::set_path_overrides({}); }
  ScopedPaths(const ScopedPaths&) = delete;
  ScopedPaths& operator=(const ScopedPaths&) = delete;
};

// Points platform::profile_dir() at a folder, or with nullopt at no profile.
class ScopedProfile : public ScopedPaths {
 public:
  explicit ScopedProfile(std::optional<std::filesystem::path> profile)
      : ScopedPaths(profile ? platform::PathOverrides{.profile = *profile} : platform::PathOverrides{.no_profile = true}) {}
};

}  // namespace pelmar::testing
