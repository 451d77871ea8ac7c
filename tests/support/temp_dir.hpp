#pragma once
// A fresh folder under the system's temporary folder, removed with its contents at scope end.
#include <cstddef>
#include <filesystem>
#include <string>

namespace pelmar::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& leaf) const { return path_ / leaf; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullptr, unsets) an environment variable for the scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

std::string read_file(const std::filesystem::path& path);
// Makes the file's folders first when they are missing.
void write_file(const std::filesystem::path& path, const std::string& content);
// The regular files under a folder, at every depth (0 when it cannot be read).
std::size_t regular_file_count(const std::filesystem::path& dir);

}  // namespace pelmar::testing

namespace pelmar::testing {

// Writes an executable shell script ("#!/bin/sh" and the body) at path: a fake program for tests.
void write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace pelmar::testing
