#pragma once
// Reading a whole file, keeping the system's error code so callers can tell "missing" apart;
// the two path helpers every folder-walking module needs.
#include <expected>
#include <filesystem>
#include <string>

namespace pelmar {

// The file's bytes, or the errno value of the failure (ENOENT when it does not exist,
// EISDIR for a folder).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Whether something (file, folder, a link's target) is at the path; a failed look counts as nothing.
bool exists_any(const std::filesystem::path& path) noexcept;

// The path as UTF-8 text for logs and documents, each ill-formed byte sequence replaced.
std::string shown(const std::filesystem::path& path);

}  // namespace pelmar
