// Things added while a whole write still holds what it read before them: notes while the
// library's catalog is written, memories while the workspace is read into the store. The
// whole write may not take the new item out again.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document_parse/visual_fixture.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::library {
namespace concurrent_adds_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Note folders as the note writer leaves them: a meta.json and a content.md each.
void seed_notes(const fs::path& workspace, int count) {
  const fs::path root = workspace / "knowledge" / "redbook";
  for (int i = 0; i < count; ++i) {
    const std::string stamp = std::to_string(1'798'000'000'000 + i);
    const std::string id = "knowledge-knowledge-" + stamp;
    fs::create_directories(root / id);
    Json meta = {{"author", "文本摘录"}, {"captureKind", "text-note"}, {"createdAt", stamp}, {"id", id},
                 {"images", Json::array()}, {"sourceAppId", "manual"}, {"tags", Json::array()},
                 {"title", "Seeded " + std::to_string(i)}, {"type", "text"}, {"updatedAt", stamp}};
    std::ofstream(root / id / "meta.json") << meta.dump(2);
    std::ofstream(root / id / "content.md") << "Seeded note " << i << " about the spring market.\n";
  }
}

// The program with a workspace already holding the seeded notes.
struct Program {
  vantor::testing::TempHome home;
  std::optional<vantor::testing::HeadlessChild> child;
  int next_id = 1;

  Program(int seeded, const Json& settings) {
    const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    Json all_settings{{"workspace_dir", workspace().string()}};
    all_settings.update(settings);
    std::ofstream(state_file) << Json{{"settings", all_settings}, {"activeSpaceId", "default"}}.dump();
    seed_notes(workspace(), seeded);
    child.emplace(home);
  }

  fs::path workspace() const { return home.root() / "ws"; }

  Json invoke(const std::string& channel, const Json& payload) {
    return child->request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  }
};

// Every title the library lists, page by page.
std::multiset<std::string> listed_titles(Program& program) {
  std::multiset<std::string> titles;
  Json cursor;
  for (int page = 0; page < 100; ++page) {
    Json payload{{"limit", 200}};
    if (cursor.is_string()) payload["cursor"] = cursor;
    Json answer = program.invoke("knowledge:list-page", payload);
    EXPECT_TRUE(answer.contains("ok")) << answer;
    for (const auto& item : answer["ok"]["items"]) titles.insert(item.value("title", std::string()));
    cursor = answer["ok"]["nextCursor"];
    if (!cursor.is_string()) break;
  }
  return titles;
}

void wait_until_idle(Program& program) {
  for (int attempt = 0; attempt < 1200; ++attempt) {
    Json status = program.invoke("knowledge:get-index-status", Json::object());
    if (!status["ok"].value("isBuilding", true) && status["ok"].value("pendingCount", 1) == 0) return;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "the index never went idle";
}

// A folder's build reads the note folders when it starts and writes the catalog when it
// has parsed every document, which for pictures waits on the vision model: notes added
// meanwhile, and listed at once, are still listed once the build has written.
TEST(ConcurrentAddsHeadless, NotesAddedWhileAFolderIsBuiltStayListed) {
  constexpr int kSeeded = 20;
  document_parse::testing::VisionStub vision;
  Program program(kSeeded, Json{{"visual_index_endpoint", vision.endpoint("held")},
                                {"visual_index_model", "vision-test"}});
  std::multiset<std::string> expected;
  for (int i = 0; i < kSeeded; ++i) expected.insert("Seeded " + std::to_string(i));
  for (int attempt = 0; attempt < 600 && listed_titles(program) != expected; ++attempt) {
    std::this_thread::sleep_for(100ms);
  }
  wait_until_idle(program);

  const fs::path root = program.home.root() / "trip";
  fs::create_directories(root);
  std::ofstream(root / "notes.md") << "# 旅行\n\ntripmarker text\n";
  document_parse::testing::write_png(root / "cat.png", 200, 160);
  Json added = program.invoke("knowledge:ingest-document-source", Json{{"kind", "tracked-folder"},
                                                                        {"rootPath", root.string()},
                                                                        {"name", "旅行照片"},
                                                                        {"includeVisualIndex", true}});
  ASSERT_TRUE(added.contains("ok")) << added;
  expected.insert("旅行照片");
  // The build has read the note folders once it asks the model about the picture.
  for (int attempt = 0; attempt < 600 && vision.calls == 0; ++attempt) std::this_thread::sleep_for(100ms);
  ASSERT_GT(vision.calls, 0);

  for (int at = 0; at < 3; ++at) {
    const std::string title = "建库时的选题 " + std::to_string(at);
    Json note = program.invoke("knowledge:ingest-entry",
                               Json{{"kind", "text-note"}, {"source", {{"appId", "manual"}}},
                                    {"content", {{"title", title}, {"text", title + "的要点。"}}}});
    EXPECT_EQ(note["ok"].value("success", false), true) << note;
    expected.insert(title);
  }
  EXPECT_EQ(listed_titles(program), expected);
  // The folder watcher's own pass over the new note folders ends before the build does.
  std::this_thread::sleep_for(2500ms);
  vision.release();
  // Listed at every look, while the build writes and while the work after it does, until
  // the index is idle with every item listed.
  std::multiset<std::string> listed;
  std::vector<std::string> missing;
  int looks = 0;
  for (bool idle = false; looks < 3000 && (!idle || listed != expected); ++looks) {
    Json status = program.invoke("knowledge:get-index-status", Json::object());
    idle = !status["ok"].value("isBuilding", true) && status["ok"].value("pendingCount", 1) == 0;
    listed = listed_titles(program);
    if (missing.empty()) std::ranges::set_difference(expected, listed, std::back_inserter(missing));
  }
  EXPECT_TRUE(missing.empty()) << "a look at the list lacked " << missing.size() << ", the first: "
                               << (missing.empty() ? "" : missing.front());
  EXPECT_EQ(listed, expected);
  program.child->finish(60s);
}

// The runner's status fills a store without scheduled work from the whole workspace, and
// a large library takes a while to read: memories added while such a read runs are kept,
// in the store and in the workspace's memory files.
TEST(ConcurrentAddsHeadless, MemoriesAddedWhileTheRunnerStatusReadsTheWorkspaceAreKept) {
  constexpr int kMemories = 6;
  Program program(1500, Json::object());
  auto send = [&](int id, const std::string& command, const Json& args) {
    program.child->send_line(Json{{"id", id}, {"command", command}, {"args", args}}.dump());
  };
  // Each memory goes out while the status read sent just before it is under way.
  int id = 5000;
  std::set<std::string> expected;
  for (int i = 0; i < kMemories; ++i) {
    send(++id, "kestrix_runner_status", Json::object());
    std::this_thread::sleep_for(100ms);
    const std::string content = "读者喜欢的开头 " + std::to_string(i);
    send(++id, "ipc_invoke", Json{{"channel", "memory:add"}, {"payload", {{"content", content}, {"type", "fact"}}}});
    expected.insert(content);
  }
  for (int sent = 5001; sent <= id; ++sent) {
    Json answer = program.child->answer(sent, 120s);
    EXPECT_TRUE(answer.contains("ok")) << answer;
  }
  auto listed = [&program] {
    std::set<std::string> contents;
    const Json answer = program.invoke("memory:list", Json::object());
    for (const Json& memory : answer["ok"]) contents.insert(memory.value("content", std::string()));
    return contents;
  };
  EXPECT_EQ(listed(), expected);
  // Still there once the status has read the workspace again with nothing else running.
  program.child->request(++id, "kestrix_runner_status", Json::object(), 60s);
  EXPECT_EQ(listed(), expected);
  program.child->finish(60s);
}

}  // namespace concurrent_adds_test
}  // namespace vantor::library
