/*
 * Checks how relative media paths are normalised or refused, and that asking for the subjects root
 * moves an older subjects folder to assets.
 */
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "support/temp_home.h"
#include "workspace/loaders/subject_files.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

TEST(SubjectLibraryFolder, RelativeMediaPathsStayInsideTheSubjectFolder) {
  struct Case {
    std::string path;
    std::optional<std::string> normal;
  };
  // Backslashes count as separators, and empty or "." parts vanish, so a\b//./c.png becomes
  // a/b/c.png. A ".." part or a drive-like prefix refuses the whole path, as does having no part
  // left, as with "./.".
  const std::vector<Case> cases = {
      {"face.png", "face.png"},     {"a\\b//./c.png", "a/b/c.png"}, {"/abs/x.png", "abs/x.png"},
      {"../x.png", std::nullopt},   {"a/../b", std::nullopt},       {"c:x.png", std::nullopt},
      {"./.", std::nullopt},        {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(workspace::loaders::safe_subject_relative_path(c.path), c.normal) << c.path;
}

TEST(SubjectLibraryFolder, AnOlderSubjectsFolderMovesToAssets) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  store::AppStore store{};
  store.active_space_id = "default";
  store.settings = Json{{"workspace_dir", workspace.string()}};
  AppState state(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  fs::create_directories(workspace / "subjects");
  std::ofstream(workspace / "subjects" / "catalog.json") << R"({"subjects":[]})";

  // The lookup itself does the move, so the folder checks below have to come after it.
  auto root = workspace::loaders::subjects_root(state);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, workspace / "assets");
  EXPECT_TRUE(fs::exists(workspace / "assets" / "catalog.json"));
  EXPECT_FALSE(fs::exists(workspace / "subjects"));
}

}  // namespace
}  // namespace vantor
