#pragma once

// Whole-file reads and writes the restore and move tests set their worlds up with.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantor::backup::test_files {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vantor::backup::test_files
