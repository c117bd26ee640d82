/*
 * Checks that the folder lookups follow the environment as it is at each call, first with a
 * temporary home's values, then with relative or missing ones.
 */
#include "platform/dirs.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantor::platform::dirs {
namespace {

TEST(Dirs, FollowTheEnvironmentOfATemporaryHome) {
  testing::TempHome home;
  EXPECT_EQ(home_dir(), home.home());
  EXPECT_EQ(config_dir(), home.config());
  EXPECT_EQ(data_dir(), home.data());
  EXPECT_EQ(temp_dir(), home.tmp());
  EXPECT_EQ(downloads_dir(), home.home() / "Downloads");
}

TEST(Dirs, RelativeOrMissingXdgValuesFallBackToHome) {
  testing::TempHome home;
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DOWNLOAD_DIR");
  EXPECT_EQ(config_dir(), home.home() / ".config");
  EXPECT_EQ(data_dir(), home.home() / ".local" / "share");

  std::filesystem::create_directories(config_dir());
  // With XDG_DOWNLOAD_DIR unset, this file in the fallback config folder decides, and its $HOME
  // becomes the temporary home.
  std::ofstream(config_dir() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n";
  EXPECT_EQ(downloads_dir(), home.home() / "Herunterladen");
}

}  // namespace
}  // namespace vantor::platform::dirs
