#pragma once
// Folders for the program's own files, made readable by their owner only.
#include <filesystem>

#include "common/result.hpp"

namespace pelmar {

// Creates `dir` with any missing parents. Folders it creates are readable by the owner only
// (0700), since files in them can hold secrets; existing folders are left as they are.
// The error is the system's error text.
Status create_private_dirs(const std::filesystem::path& dir);

// create_private_dirs, then takes every group and other permission off `dir` and off each
// folder and file below it (links are left alone and not followed), so what an earlier run or
// another program left there readable is the owner's only again. Answers the first failure; the
// walk goes on past it.
Status make_private_tree(const std::filesystem::path& dir);

}  // namespace pelmar
