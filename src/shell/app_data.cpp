/*
 * Derives both folders from the profile folder, with the logs nested under the data folder.
 */
#include "shell/app_data.hpp"

#include "platform/paths.hpp"

namespace pelmar {

std::filesystem::path app_data_dir() {
  if (auto profile = platform::profile_dir()) return *profile / ".pelmar";
  return ".pelmar";
}

std::filesystem::path app_log_dir() { return app_data_dir() / "logs"; }

}  // namespace pelmar
