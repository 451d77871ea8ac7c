#pragma once
// The folder where the program keeps its own files: <profile>/.pelmar.
#include <filesystem>

#include "common/result.hpp"

namespace pelmar {

// Computed afresh on every call; never fails and creates nothing. Without a profile folder it is
// the relative path ".pelmar", resolved against the working directory by the file system.
std::filesystem::path app_data_dir();

// The logs folder, <app data>/logs (".pelmar/logs" without a profile folder).
std::filesystem::path app_log_dir();

// Creates `dir` with any missing parents. Folders it creates are readable by the owner only
// (0700), since files in them can hold secrets; existing folders are left as they are.
// The error is the system's error text.
Status create_private_dirs(const std::filesystem::path& dir);

}  // namespace pelmar
