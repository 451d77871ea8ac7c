#pragma once
// Points platform::profile_dir() at a folder (or at no profile) for the scope, then restores the
// real folders.
#include <filesystem>
#include <optional>

#include "platform/paths.hpp"

namespace pelmar::testing {

class ScopedProfile {
 public:
  // nullopt: the process has no profile folder.
  explicit ScopedProfile(std::optional<std::filesystem::path> profile) {
    platform::PathOverrides o;
    if (profile)
      o.profile = *profile;
    else
      o.no_profile = true;
    platform::set_path_overrides(o);
  }
  ~ScopedProfile() { platform::set_path_overrides({}); }
  ScopedProfile(const ScopedProfile&) = delete;
  ScopedProfile& operator=(const ScopedProfile&) = delete;
};

}  // namespace pelmar::testing
