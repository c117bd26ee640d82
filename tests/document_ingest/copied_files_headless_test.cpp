// Files added to the knowledge base by path, through the running program: an add that is
// refused leaves no source and no copies behind, so trying again adds exactly one.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::document_ingest {
namespace copied_files_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Program {
  vantor::testing::TempHome home;
  std::optional<vantor::testing::HeadlessChild> child;
  int next_id = 1;

  Program() {
    const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", workspace().string()}}},
                                      {"activeSpaceId", "default"}}
                                     .dump();
    child.emplace(home);
  }

  fs::path workspace() const { return home.root() / "ws"; }
  fs::path imported() const { return workspace() / "knowledge" / "docs" / "imported"; }

  Json invoke(const std::string& channel, const Json& payload) {
    return child->request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  }

  Json add_files(const std::vector<std::string>& paths) {
    return invoke("knowledge:ingest-document-source", Json{{"kind", "copied-file"}, {"paths", paths}});
  }

  std::vector<std::string> imported_folders() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(imported(), error)) names.push_back(item.path().filename());
    return names;
  }
};

TEST(CopiedFilesHeadless, ARefusedAddLeavesNothingAndARetryAddsOneSource) {
  Program program;
  const fs::path readable = program.home.root() / "picked" / "notes.md";
  fs::create_directories(readable.parent_path());
  std::ofstream(readable) << "# Notes\n\nHarbour at dawn.\n";
  const fs::path folder = program.home.root() / "picked" / "drafts";
  fs::create_directories(folder);
  const fs::path missing = program.home.root() / "picked" / "gone.md";
  const fs::path unreadable = program.home.root() / "picked" / "locked.md";
  std::ofstream(unreadable) << "secret\n";
  fs::permissions(unreadable, fs::perms::none);

  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::string error;
  };
  std::vector<Case> cases{
      {"a missing file beside a readable one", {readable.string(), missing.string()},
       "文件不存在: " + missing.string()},
      {"a folder given as a file", {folder.string(), readable.string()}, "不是文件: " + folder.string()},
  };
  // Permissions do not hold the superuser back, so the unreadable case needs another user.
  if (::geteuid() != 0) {
    cases.push_back({"an unreadable file", {readable.string(), unreadable.string()},
                     "文件无法读取: " + unreadable.string()});
  }
  for (const Case& c : cases) {
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const Json refused = program.add_files(c.paths);
      EXPECT_EQ(refused["error"], c.error) << c.name << ", attempt " << attempt << ": " << refused;
    }
    EXPECT_EQ(program.imported_folders(), std::vector<std::string>{}) << c.name;
    const Json listed = program.invoke("knowledge:docs:list", nullptr);
    EXPECT_EQ(listed["ok"], Json::array()) << c.name << ": " << listed;
  }

  const Json added = program.add_files({readable.string()});
  ASSERT_TRUE(added.contains("ok")) << added;
  EXPECT_EQ(added["ok"]["source"]["fileCount"], 1);
  EXPECT_EQ(program.imported_folders().size(), 1u);
  const Json listed = program.invoke("knowledge:docs:list", nullptr);
  ASSERT_EQ(listed["ok"].size(), 1u) << listed;
  EXPECT_EQ(listed["ok"][0]["id"], added["ok"]["source"]["id"]);
}

// A creator who chooses a workspace and at once imports a file finds it by search. The
// new workspace's start reads its sources while the import has copied the file but not
// yet written the source's entry, when the folder is read as a source of its own; the
// entry then named it by another id, and every search after looked for blocks under an
// id the build had not used. The moment falls differently each time, so it is tried
// several times, each in a program of its own.
TEST(CopiedFilesHeadless, AFileImportedAsTheWorkspaceIsChosenIsFoundBySearch) {
  for (int round = 1; round <= 8; ++round) {
    vantor::testing::TempHome home;
    vantor::testing::HeadlessChild child(home);
    int id = 0;
    const auto invoke = [&](const std::string& channel, const Json& payload) {
      return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    };
    const fs::path workspace = home.root() / "ws";
    fs::create_directories(workspace);
    const fs::path guide = home.root() / "guide.md";
    std::ofstream(guide) << "# Guide\n\nThe springmarker guide to the trip.\n";
    ASSERT_TRUE(invoke("db:save-settings", Json{{"workspace_dir", workspace.string()}}).contains("ok"));
    const Json added = invoke("knowledge:ingest-document-source",
                              Json{{"kind", "copied-file"}, {"paths", {guide.string()}}, {"name", "Imported Files"}});
    ASSERT_TRUE(added.contains("ok")) << added;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (;;) {
      const Json status = invoke("knowledge:get-index-status", Json::object())["ok"];
      if (!status.value("isBuilding", true) && status.value("pendingCount", 1) == 0) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the index build did not end: " << status;
      std::this_thread::sleep_for(100ms);
    }
    const Json found = invoke("knowledge:grep", Json{{"query", "springmarker"}, {"limit", 30}});
    ASSERT_EQ(found["ok"]["hits"].size(), 1u) << "round " << round << ": " << found;
    const Json listed = invoke("knowledge:docs:list", nullptr);
    ASSERT_EQ(listed["ok"].size(), 1u) << listed;
    EXPECT_EQ(listed["ok"][0]["id"], added["ok"]["source"]["id"]);
    EXPECT_EQ(child.finish(30s), 0);
  }
}

}  // namespace copied_files_headless_test
}  // namespace vantor::document_ingest
