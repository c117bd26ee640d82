// Saving and removing a skill act on the folder the skill was read from, which need not
// carry the skill's name, and never on another skill's folder; through the real program
// with skills in the user's own skill folder.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::skills::skill_folder_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string skill_text(const std::string& name, const std::string& body) {
  return "---\nname: " + name + "\ndescription: " + name + " skill\n---\n" + body;
}

fs::path user_skills(const testing::TempHome& home) { return home.home() / ".agents" / "skills"; }

// The folders under the user skill folder, relative, with every file in them.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct App {
  testing::HeadlessChild& child;
  int next_id = 0;

  Json invoke(const std::string& channel, const Json& payload) {
    Json answer = child.request(++next_id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  // Name to body of every listed skill that is not built in.
  std::map<std::string, std::string> listed() {
    std::map<std::string, std::string> skills;
    for (const Json& skill : invoke("skills:list", {{"includeBody", true}})) {
      if (skill.value("isBuiltin", false)) continue;
      skills[skill.value("name", "")] = skill.value("body", "");
    }
    return skills;
  }
};

// Skills whose folders do not carry their names, as hand-made and copied skills often
// are: "writer" lives in draft/, while writer/ holds "writer-v2".
void seed_skills(const testing::TempHome& home) {
  write(user_skills(home) / "draft" / "SKILL.md", skill_text("writer", "X body\n"));
  write(user_skills(home) / "writer" / "SKILL.md", skill_text("writer-v2", "Y body\n"));
  write(user_skills(home) / "writer" / "notes.md", "Y notes\n");
  write(user_skills(home) / "xhs-title" / "SKILL.md", skill_text("小红书标题", "ORIGINAL\n"));
}

TEST(SkillFolderHeadless, SaveAndUninstallActOnTheFolderTheSkillWasReadFrom) {
  testing::TempHome home;
  seed_skills(home);
  testing::HeadlessChild child(home);
  App app{child};
  ASSERT_EQ(app.listed().size(), 3u);
  const fs::path root = user_skills(home);

  // A save writes the file the skill came from, whatever its folder is called; one that
  // renames the skill keeps it in that folder.
  struct Save {
    std::string location, name, folder;
  };
  for (const Save& save : {Save{"skills://writer", "writer", "draft"}, Save{"skills://小红书标题", "标题助手", "xhs-title"}}) {
    const std::string edited = skill_text(save.name, "EDITED " + save.folder);
    const Json saved = app.invoke("skills:save", {{"location", save.location}, {"content", edited}});
    EXPECT_EQ(saved.value("success", false), true) << save.location << ": " << saved;
    EXPECT_EQ(fs::path(saved.value("path", "")), root / save.folder / "SKILL.md") << saved;
    EXPECT_EQ(read(root / save.folder / "SKILL.md"), edited) << save.location;
    EXPECT_EQ(app.listed()[save.name], edited) << save.location;
  }
  EXPECT_EQ(read(root / "writer" / "SKILL.md"), skill_text("writer-v2", "Y body\n"));
  EXPECT_EQ(files_under(root), (std::vector<std::string>{"draft/SKILL.md", "writer/SKILL.md", "writer/notes.md",
                                                          "xhs-title/SKILL.md"}));

  // A removal takes the skill's own folder and leaves the skill whose folder bears its name.
  const Json removed = app.invoke("skills:uninstall", {{"name", "writer"}});
  EXPECT_EQ(removed.value("success", false), true) << removed;
  EXPECT_EQ(fs::path(removed.value("removedPath", "")), root / "draft") << removed;
  const Json titled = app.invoke("skills:uninstall", {{"name", "标题助手"}});
  EXPECT_EQ(titled.value("success", false), true) << titled;
  EXPECT_EQ(files_under(root), (std::vector<std::string>{"writer/SKILL.md", "writer/notes.md"}));
  const auto left = app.listed();
  EXPECT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.contains("writer-v2"));
  EXPECT_EQ(child.finish(30s), 0);
}

// A stored skill no folder walk finds (a market record from before skills were kept in
// files) is saved and removed by its name's folder, which here holds another skill.
TEST(SkillFolderHeadless, ASkillWithoutItsOwnFolderNeverTakesAnotherSkillsFolder) {
  testing::TempHome home;
  write(user_skills(home) / "notes" / "SKILL.md", skill_text("notes-pro", "PRO body\n"));
  const fs::path store_folder = home.config() / "Vantor";
  fs::create_directories(store_folder);
  std::ofstream(store_folder / "vantor-state.json")
      << Json{{"skills", Json::array({Json{{"name", "notes"},
                                            {"description", "Market skill"},
                                            {"location", "skills://market/notes"},
                                            {"body", skill_text("notes", "MARKET body\n")},
                                            {"sourceScope", "market"},
                                            {"isBuiltin", false},
                                            {"disabled", false}}})}}
             .dump();
  testing::HeadlessChild child(home);
  App app{child};
  ASSERT_TRUE(app.listed().contains("notes"));

  const Json saved = app.invoke("skills:save", {{"location", "skills://market/notes"}, {"content", "OVERWRITE"}});
  EXPECT_EQ(saved.value("success", true), false) << saved;
  EXPECT_EQ(saved.value("error", ""), "该文件夹中已有另一个技能，未覆盖") << saved;
  const Json removed =
      child.request(++app.next_id, "ipc_invoke", Json{{"channel", "skills:uninstall"}, {"payload", {{"name", "notes"}}}});
  EXPECT_FALSE(removed.contains("ok")) << removed;
  EXPECT_TRUE(removed.value("error", "").starts_with("该文件夹中是另一个技能")) << removed;

  EXPECT_EQ(read(user_skills(home) / "notes" / "SKILL.md"), skill_text("notes-pro", "PRO body\n"));
  const auto left = app.listed();
  EXPECT_TRUE(left.contains("notes-pro"));
  EXPECT_TRUE(left.contains("notes"));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::skills::skill_folder_headless
