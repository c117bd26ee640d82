#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace vantor::skills::test_files {

// Writes the text as the whole file, creating its folders.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vantor::skills::test_files
