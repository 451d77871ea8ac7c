#pragma once
// Reading a whole file, keeping the system's error code so callers can tell "missing" apart.
#include <expected>
#include <filesystem>
#include <string>

namespace pelmar {

// The file's bytes, or the errno value of the failure (ENOENT when it does not exist,
// EISDIR for a folder).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace pelmar
