#include "workspace/loaders/advisor_loaders.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

TEST(AdvisorKnowledgeDir, OneSluggedFolderPerIdInsideTheAdvisorsFolder) {
  testing::TempHome home;
  store::AppStore store;
  store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
  store.active_space_id = "default";
  AppState state(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  const fs::path advisors = *workspace::advisors_root(state);

  struct Case {
    std::string_view id, folder;
  };
  for (auto [id, folder] : {Case{"ann", "ann"}, Case{"team/lead.v2", "team-lead-v2"},
                            Case{"../escape", "---escape"}, Case{"", "root"}}) {
    auto dir = workspace::loaders::advisor_knowledge_dir(state, id);
    ASSERT_TRUE(dir) << id << ": " << dir.error();
    EXPECT_EQ(*dir, advisors / folder / "knowledge") << id;
    EXPECT_TRUE(fs::is_directory(*dir)) << id;
  }
  EXPECT_FALSE(fs::exists(advisors.parent_path() / "escape"));

  // Asking again finds the same folder and keeps what it holds.
  std::ofstream(advisors / "ann" / "knowledge" / "note.md") << "x";
  EXPECT_EQ(workspace::loaders::advisor_knowledge_dir(state, "ann"), advisors / "ann" / "knowledge");
  EXPECT_TRUE(fs::exists(advisors / "ann" / "knowledge" / "note.md"));

  std::ofstream(advisors / "blocked") << "a file where the advisor folder would be";
  auto blocked = workspace::loaders::advisor_knowledge_dir(state, "blocked");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find("os error"), std::string::npos) << blocked.error();
}

}  // namespace
}  // namespace vantor
