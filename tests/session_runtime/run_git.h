#pragma once

// Runs git for the tests of the branch a session records, with a committer set, so
// that commits work in a home without a git configuration.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace vantor::session_runtime::git_test {

inline void run_git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  platform::process::ProcessOptions options;
  options.argv = {"git", "-c", "user.name=t", "-c", "user.email=t@example.invalid"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = folder;
  auto out = platform::process::run_process(options);
  ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error());
}

}  // namespace vantor::session_runtime::git_test
