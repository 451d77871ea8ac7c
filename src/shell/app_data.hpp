#pragma once
// The folder where the program keeps its own files: <profile>/.pelmar.
#include <filesystem>

#include "common/private_dirs.hpp"

namespace pelmar {

// Computed afresh on every call; never fails and creates nothing. Without a profile folder it is
// the relative path ".pelmar", resolved against the working directory by the file system.
std::filesystem::path app_data_dir();

// The logs folder, <app data>/logs (".pelmar/logs" without a profile folder).
std::filesystem::path app_log_dir();

}  // namespace pelmar
