#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace vantor::skills::test_files {

// Writes the text as the whole file, creating its folders.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs git in the folder with a fixed author and "main" as the first branch.
inline void git(const std::filesystem::path& cwd, std::vector<std::string> args) {
  platform::process::ProcessOptions options;
  options.argv = {"git", "-c", "user.name=t", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  auto output = platform::process::run_process(options);
  ASSERT_TRUE(output && output->status.success()) << (output ? output->stderr_text : output.error());
}

}  // namespace vantor::skills::test_files
