#pragma once
// Reading a whole file, keeping the system's error code so callers can tell "missing" apart;
// the path helpers every folder-walking module needs.
#include <expected>
#include <filesystem>
#include <string>

namespace pelmar {

// The file's bytes, or the errno value of the failure (ENOENT when it does not exist,
// EISDIR for a folder).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);
// The file's bytes, or nothing when it cannot be read (a /proc entry of a process gone meanwhile).
std::string read_file_or_empty(const std::filesystem::path& path);

// Whether something (file, folder, a link's target) is at the path; a failed look counts as nothing.
bool exists_any(const std::filesystem::path& path) noexcept;

// Whether `inner` is `outer` or lies inside it, compared component by component (resolve both
// first when links matter).
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The path as UTF-8 text for logs and documents, each ill-formed byte sequence replaced.
std::string shown(const std::filesystem::path& path);

}  // namespace pelmar
