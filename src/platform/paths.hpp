#pragma once
// Where the program finds the user's profile folder, its own executable and the temporary folder.
// Tests redirect every one of them through PathOverrides; no test touches the real home folder.
#include <filesystem>
#include <optional>

namespace pelmar::platform {

// The user's profile folder: HOME when it is set to an absolute path, else the passwd entry's
// home, or nothing when there is neither.
std::optional<std::filesystem::path> profile_dir();
// Sets XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_DATA_HOME to their standard defaults below the
// profile folder where they are unset, so that libraries which look up the passwd entry instead
// of HOME (Mesa's shader cache in the web process) follow HOME too. Call before threads start.
void set_xdg_defaults_from_profile();
// Folder that holds the running executable (/proc/self/exe).
std::filesystem::path executable_dir();
// The system's temporary folder (TMPDIR or /tmp).
std::filesystem::path temp_dir();

struct PathOverrides {
  // Set: profile_dir() answers this; set to an empty optional with no_profile to simulate no profile.
  std::optional<std::filesystem::path> profile;
  bool no_profile = false;
  std::optional<std::filesystem::path> executable_dir;
  std::optional<std::filesystem::path> temp;
};

// Replaces the overrides for the whole process; pass {} to go back to the real folders.
void set_path_overrides(PathOverrides overrides);

}  // namespace pelmar::platform
