#pragma once
// Folders for the program's own files, made readable by their owner only.
#include <filesystem>

#include "common/result.hpp"

namespace pelmar {

// Creates `dir` with any missing parents. Folders it creates are readable by the owner only
// (0700), since files in them can hold secrets; existing folders are left as they are.
// The error is the system's error text.
Status create_private_dirs(const std::filesystem::path& dir);

}  // namespace pelmar
