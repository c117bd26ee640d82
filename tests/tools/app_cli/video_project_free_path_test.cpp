/*
 * Checks how next_free_package_path normalizes a wanted path and numbers it past names already
 * taken, using real entries under the manuscripts root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helpers/manuscript_package_paths.h"
#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/free_package_path.h"

namespace vantor::tools::app_cli {
namespace {

class VideoProjectFreePathTest : public app_cli_test::AppCliFixture {
 protected:
  VideoProjectFreePathTest() {
    EXPECT_TRUE(persistence::with_store_mut(state, [](store::AppStore& store) { store.active_space_id = "default"; }));
  }
  std::filesystem::path manuscripts() {
    // An empty relative path stands for the root itself.
    auto folder = helpers::resolve_manuscript_path(state, "");
    EXPECT_TRUE(folder) << folder.error();
    return folder.value_or(std::filesystem::path());
  }
};

TEST_F(VideoProjectFreePathTest, TakenNamesGetTheNextNumberedSuffix) {
  // Nothing exists yet, so the name keeps no suffix; the backslash becomes a slash.
  auto first = next_free_package_path(state, "video\\100");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "video/100");
  std::filesystem::create_directories(manuscripts() / "video" / "100");
  std::filesystem::create_directories(manuscripts() / "video" / "100-2");
  // A markdown file takes a name just as a folder does, so with 100, 100-2 and 100-3 in use the
  // next is 100-4.
  std::ofstream(manuscripts() / "video" / "100-3.md") << "x";
  EXPECT_EQ(next_free_package_path(state, "./video/100").value(), "video/100-4");
  EXPECT_EQ(next_free_package_path(state, "../escape").error().message(), "Path is outside manuscripts root");
}

}  // namespace
}  // namespace vantor::tools::app_cli
