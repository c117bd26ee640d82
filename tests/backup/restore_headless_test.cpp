// Restores driven through `vantor --headless` against a real restic repository in a
// local folder: a whole restore into a fresh home that the restart switches to,
// with every chat, memory, manuscript, media item and Kestrix task listed as before;
// one manuscript and one chat put beside the current ones; a damaged snapshot refused
// before anything changes; the one-file export read onto a fresh home. Kills in the
// middle of a restore are in restore_kills_headless_test.cpp.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/restore_switch.h"
#include "backup/restore_test_files.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/kestrix_runner_seed.h"
#include "support/temp_home.h"

namespace vantor::backup::restore_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPassword = "仓库密码 correct horse";

using test_files::read_file;
using test_files::write_file;

bool restic_here() { return fs::exists("/usr/bin/restic"); }

// What the program lists of a world, item by item, in an order that does not depend on
// when things were made.
struct World {
  std::vector<std::pair<std::string, std::string>> chats;  // id, title
  std::vector<std::string> memories;
  std::vector<std::string> manuscripts;  // the tree's paths
  std::vector<std::pair<std::string, std::string>> media;  // id, file name
  std::vector<std::pair<std::string, std::string>> tasks;  // id, name
  bool operator==(const World&) const = default;
};

void PrintTo(const World& world, std::ostream* out) {
  *out << Json{{"chats", world.chats}, {"memories", world.memories}, {"manuscripts", world.manuscripts},
               {"media", world.media}, {"tasks", world.tasks}}
              .dump();
}

class RestoreHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!restic_here()) GTEST_SKIP() << "restic is not installed here";
  }

  fs::path workspace() const { return home_.root() / "作品"; }
  fs::path repository() const { return home_.root() / "repository"; }
  fs::path live_home() const { return home_.config() / "Vantor"; }

  Json invoke(testing::HeadlessChild& child, const std::string& channel, const Json& payload,
              std::chrono::milliseconds limit = 60s) {
    return child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, limit);
  }
  Json ok(testing::HeadlessChild& child, const std::string& channel, const Json& payload,
          std::chrono::milliseconds limit = 60s) {
    Json answer = invoke(child, channel, payload, limit);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer.dump();
    return answer.value("ok", Json());
  }

  // A world with files, media, tasks, chats and memories, made as the program keeps them.
  void seed() {
    for (const char* name : {"第一章.md", "第二章.md", "notes/提纲.md"}) {
      write_file(workspace() / "manuscripts" / name, std::string("# ") + name + "\n正文");
    }
    write_file(workspace() / "knowledge" / "读书笔记" / "一.md", "笔记一");
    write_file(workspace() / "media" / "cover.png", std::string(4096, 'p'));
    Json media = Json::array();
    for (const char* id : {"asset-1", "asset-2"}) {
      media.push_back({{"id", id}, {"source", "imported"}, {"title", id}, {"mimeType", "image/png"},
                       {"absolutePath", (workspace() / "media" / "cover.png").string()},
                       {"createdAt", "2027-01-01T00:00:00Z"}, {"updatedAt", "2027-01-01T00:00:00Z"}, {"exists", true}});
    }
    Json tasks = Json::array();
    for (const char* id : {"scheduled-1", "scheduled-2"}) {
      tasks.push_back({{"id", id}, {"name", std::string("任务 ") + id}, {"enabled", false}, {"mode", "interval"},
                       {"intervalMinutes", 600}, {"prompt", "检查今天的选题"}, {"createdAt", "1700000000000"},
                       {"updatedAt", "1700000000000"}});
    }
    write_file(live_home() / "vantor-state.json",
               Json{{"settings", {{"workspace_dir", workspace().string()}}},
                    {"activeSpaceId", "default"},
                    {"mediaAssets", media},
                    {"kestrixState", testing::kestrix_runner_seed(tasks)}}
                   .dump());
    testing::HeadlessChild child(home_);
    for (const char* title : {"选题讨论", "脚本修改"}) ok(child, "chat:create-session", title);
    for (const char* memory : {"喜欢短句", "每周三更新"}) ok(child, "memory:add", {{"content", memory}, {"type", "fact"}});
    EXPECT_EQ(child.finish(), 0);
  }

  World world(testing::HeadlessChild& child) {
    World seen;
    for (const Json& item : ok(child, "sessions:list", nullptr)) {
      const Json session = item.value("chatSession", Json::object());
      seen.chats.emplace_back(session.value("id", ""), session.value("title", ""));
    }
    for (const Json& memory : ok(child, "memory:list", nullptr)) seen.memories.push_back(memory.value("content", ""));
    std::function<void(const Json&)> walk = [&](const Json& node) {
      if (node.is_array()) {
        for (const Json& item : node) walk(item);
      } else if (node.is_object()) {
        if (node.contains("path") && node["path"].is_string() && !node.value("isDirectory", false)) {
          seen.manuscripts.push_back(node["path"]);
        }
        if (node.contains("children")) walk(node["children"]);
      }
    };
    walk(ok(child, "manuscripts:list", nullptr));
    for (const Json& asset : ok(child, "media:list", Json::object()).value("assets", Json::array())) {
      seen.media.emplace_back(asset.value("id", ""), fs::path(asset.value("absolutePath", "")).filename().string());
      EXPECT_TRUE(fs::exists(asset.value("absolutePath", ""))) << asset.dump();
    }
    for (const Json& task : ok(child, "kestrix:task-list", nullptr).value("items", Json::array())) {
      seen.tasks.emplace_back(task.value("sourceTaskId", task.value("id", "")), task.value("title", ""));
    }
    for (auto* list : {&seen.memories, &seen.manuscripts}) std::sort(list->begin(), list->end());
    std::sort(seen.chats.begin(), seen.chats.end());
    std::sort(seen.media.begin(), seen.media.end());
    std::sort(seen.tasks.begin(), seen.tasks.end());
    return seen;
  }

  // A backup to the local repository through the backup channels; its snapshot id.
  std::string back_up(testing::HeadlessChild& child) {
    ok(child, "backup:save-settings",
       {{"target", {{"kind", "folder"}, {"location", repository().string()}}}, {"password", kPassword}});
    ok(child, "backup:test-target", Json::object());
    const std::size_t seen = child.events().size();
    EXPECT_EQ(ok(child, "backup:run-now", Json::object()).value("started", false), true);
    const Json finished = child.wait_for_event("backup:finished", [&](const Json&) { return child.events().size() > seen; }, 120s);
    EXPECT_EQ(finished.value("payload", Json()).value("ok", false), true) << finished.dump();
    const Json snapshots = ok(child, "backup:list-snapshots", Json::object()).value("snapshots", Json::array());
    EXPECT_FALSE(snapshots.empty());
    return snapshots.empty() ? "" : snapshots.front().value("id", "");
  }

  // What a start rewrites whatever it is asked (the signed-out state, the model
  // configuration's stamp, the memory search index, the local listener's secret and the
  // assistant daemon's tokens it makes when missing, and the temporary files of those
  // writes when the kill cut one short) and the backups' own state are left out: the
  // rest is the creator's world.
  static bool start_write(std::string_view path) {
    return testing::program_background_write(path) || path.starts_with("backup/") ||
           path.starts_with("auth-state.json") || path.starts_with("model-config.json") ||
           path.starts_with("memory/index.sqlite") || path == "listener-ipc-secret" ||
           path.starts_with("credentials.json");
  }
  // The home's files; of the store file, the creator's records in it (a start keeps
  // its own stamps there, the next maintenance for one).
  testing::FolderSnapshot home_files() {
    testing::FolderSnapshot files = testing::folder_snapshot(live_home(), {.skip = start_write});
    if (auto store = files.find("vantor-state.json"); store != files.end()) {
      const Json parsed = Json::parse(store->second, nullptr, false);
      Json kept = Json::object();
      for (const char* key : {"chatSessions", "chatMessages", "memories", "mediaAssets", "settings"}) {
        if (parsed.is_object() && parsed.contains(key)) kept[key] = parsed[key];
      }
      if (parsed.is_object() && parsed.contains("kestrixState")) {
        kept["scheduledTasks"] = parsed["kestrixState"].value("scheduledTasks", Json());
      }
      store->second = kept.dump();
    }
    return files;
  }
  testing::FolderSnapshot workspace_files() { return testing::folder_snapshot(workspace(), {.skip = start_write}); }

  // The scratch copies of snapshots a plan or a restore brought back beside the home.
  std::vector<std::string> scratch_copies() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home_.config())) {
      if (entry.path().filename().string().starts_with("Vantor.restoring-")) names.push_back(entry.path().filename());
    }
    return names;
  }

  testing::TempHome home_;
  int id_ = 0;
};

TEST_F(RestoreHeadless, AWholeRestoreComesBackAfterTheRestartItemByItemAndTheChangedWorldIsKeptAside) {
  seed();
  World before;
  std::string snapshot;
  testing::HeadlessChild child(home_);
  {
    before = world(child);
    ASSERT_EQ(before.chats.size(), 2u);
    ASSERT_EQ(before.memories.size(), 2u);
    ASSERT_EQ(before.media.size(), 2u);
    ASSERT_EQ(before.tasks.size(), 2u);
    snapshot = back_up(child);
    ASSERT_FALSE(snapshot.empty());
    // The world changes after the backup.
    ok(child, "chat:create-session", "备份之后的对话");
    ok(child, "memory:add", {{"content", "备份之后的记忆"}, {"type", "fact"}});
    write_file(workspace() / "manuscripts" / "第一章.md", "# 第一章\n改过了");

    const Json plan = ok(child, "backup:plan-restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "all"}}}});
    EXPECT_EQ(plan.value("checked", false), true);
    EXPECT_EQ(plan.value("damaged", true), false);
    EXPECT_EQ(plan["counts"].value("chats", 0), 2);
    ASSERT_FALSE(plan["changes"].empty());
    EXPECT_EQ(plan["changes"][0]["action"], "replace-home");

    const Json unconfirmed = invoke(child, "backup:restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "all"}}}});
    ASSERT_TRUE(unconfirmed.contains("error")) << unconfirmed.dump();
    EXPECT_NE(unconfirmed["error"].get<std::string>().find("确认"), std::string::npos);

    // A restore killed while it took the world out of the plan's checked copy leaves the
    // copy without its home: the next restore brings the snapshot back again.
    std::optional<fs::path> half_taken;
    for (const auto& entry : fs::recursive_directory_iterator(home_.config() / ("Vantor.restoring-" + snapshot))) {
      if (entry.path().filename() == "manifest.json") {
        half_taken = entry.path().parent_path() / "home";
        break;
      }
    }
    ASSERT_TRUE(half_taken);
    fs::remove_all(*half_taken);
    const Json restored =
        ok(child, "backup:restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "all"}}}, {"confirmed", true}});
    EXPECT_EQ(restored.value("restartRequired", false), true);
    // Nothing live changes before the restart.
    EXPECT_EQ(read_file(workspace() / "manuscripts" / "第一章.md"), "# 第一章\n改过了");
    EXPECT_TRUE(home_switch_pending());
  }
  // The restart answers, quits and starts the program again in the same process, on the
  // same input and output, and that start switches to the restored world.
  testing::HeadlessChild& after = child;
  const pid_t pid = after.pid();
  EXPECT_EQ(ok(after, "backup:restart", Json::object()).value("restarting", false), true);
  EXPECT_EQ(world(after), before);
  EXPECT_EQ(after.pid(), pid);
  // The restored world was backed up from a running program, and the program quit
  // cleanly before it started on it: its first start reports no crash.
  const Json reports = ok(after, "logs:list-pending-reports", nullptr);
  EXPECT_EQ(reports.dump().find("startup_recovery"), std::string::npos) << reports.dump();
  EXPECT_EQ(read_file(workspace() / "manuscripts" / "第一章.md"), "# 第一章.md\n正文");
  EXPECT_FALSE(home_switch_pending());
  // With nothing waiting a restart is refused and the program goes on.
  const Json again = invoke(after, "backup:restart", Json::object());
  ASSERT_TRUE(again.contains("error")) << again.dump();
  EXPECT_NE(again["error"].get<std::string>().find("不需要重新启动"), std::string::npos);
  EXPECT_EQ(world(after), before);
  // The world as it was before the restore is kept beside, whole.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(workspace().parent_path())) {
    if (entry.path().filename().string().starts_with("作品.before-restore-")) {
      ++kept;
      EXPECT_EQ(read_file(entry.path() / "manuscripts" / "第一章.md"), "# 第一章\n改过了");
    }
  }
  EXPECT_EQ(kept, 1);
  // The backups go on to the same repository from the restored home.
  EXPECT_EQ(ok(after, "backup:get-settings", Json::object()).value("hasPassword", false), true);
  EXPECT_EQ(after.finish(), 0);
}

TEST_F(RestoreHeadless, EachKindOfThingIsPutBesideTheCurrentOnesUnderANewName) {
  seed();
  testing::HeadlessChild child(home_);
  const World before = world(child);
  const std::string snapshot = back_up(child);
  ASSERT_FALSE(snapshot.empty());
  write_file(workspace() / "manuscripts" / "第二章.md", "# 第二章\n新写的");

  const Json items = ok(child, "backup:list-items", {{"snapshotId", snapshot}, {"kind", "manuscript"}});
  ASSERT_EQ(items["items"].size(), 3u) << items.dump();
  const Json plan =
      ok(child, "backup:plan-restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "manuscript"}, {"id", "第二章.md"}}}});
  EXPECT_EQ(plan["changes"][0]["action"], "add-beside") << plan.dump();
  const Json restored = ok(child, "backup:restore",
                           {{"snapshotId", snapshot}, {"scope", {{"kind", "manuscript"}, {"id", "第二章.md"}}}, {"confirmed", true}});
  const std::string placed = restored["restored"].value("placedAs", "");
  EXPECT_NE(placed.find("恢复于"), std::string::npos) << restored.dump();
  EXPECT_EQ(read_file(workspace() / "manuscripts" / placed), "# 第二章.md\n正文");
  EXPECT_EQ(read_file(workspace() / "manuscripts" / "第二章.md"), "# 第二章\n新写的");

  const std::string chat_id = before.chats.front().first;
  const Json chat_plan =
      ok(child, "backup:plan-restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "chat"}, {"id", chat_id}}}});
  EXPECT_EQ(chat_plan["changes"][0]["action"], "add-beside") << chat_plan.dump();
  const Json chat = ok(child, "backup:restore",
                       {{"snapshotId", snapshot}, {"scope", {{"kind", "chat"}, {"id", chat_id}}}, {"confirmed", true}});
  const World after = world(child);
  EXPECT_EQ(after.manuscripts.size(), before.manuscripts.size() + 1);
  EXPECT_NE(std::find(after.manuscripts.begin(), after.manuscripts.end(), placed), after.manuscripts.end());
  ASSERT_EQ(after.chats.size(), before.chats.size() + 1);
  const std::string new_id = chat["restored"].value("id", "");
  EXPECT_NE(new_id, chat_id);
  auto added = std::find_if(after.chats.begin(), after.chats.end(), [&](const auto& c) { return c.first == new_id; });
  ASSERT_NE(added, after.chats.end());
  EXPECT_TRUE(added->second.starts_with(before.chats.front().second + "（恢复于 ")) << added->second;

  // A folder of notes and a Kestrix task the same way; an id the snapshot lacks is named.
  const Json notes = ok(child, "backup:restore",
                        {{"snapshotId", snapshot}, {"scope", {{"kind", "notes-folder"}, {"id", "读书笔记"}}}, {"confirmed", true}});
  const std::string notes_at = notes["restored"].value("placedAs", "");
  EXPECT_EQ(read_file(workspace() / "knowledge" / notes_at / "一.md"), "笔记一") << notes.dump();
  EXPECT_EQ(read_file(workspace() / "knowledge" / "读书笔记" / "一.md"), "笔记一");
  const Json task = ok(child, "backup:restore",
                       {{"snapshotId", snapshot}, {"scope", {{"kind", "kestrix-task"}, {"id", "scheduled-1"}}}, {"confirmed", true}});
  const World with_task = world(child);
  ASSERT_EQ(with_task.tasks.size(), before.tasks.size() + 1);
  auto restored_task = std::find_if(with_task.tasks.begin(), with_task.tasks.end(),
                                    [&](const auto& t) { return t.first == task["restored"].value("id", ""); });
  ASSERT_NE(restored_task, with_task.tasks.end()) << task.dump();
  EXPECT_TRUE(restored_task->second.starts_with("任务 scheduled-1（恢复于 ")) << restored_task->second;
  const Json unknown = invoke(child, "backup:restore",
                              {{"snapshotId", snapshot}, {"scope", {{"kind", "chat"}, {"id", "session-none"}}}, {"confirmed", true}});
  ASSERT_TRUE(unknown.contains("error")) << unknown.dump();
  EXPECT_NE(unknown["error"].get<std::string>().find("没有找到"), std::string::npos);
  // A restore done or refused takes its copy of the whole world away with it.
  EXPECT_EQ(scratch_copies(), std::vector<std::string>{});
  // A plan the creator never follows leaves one, which the next start removes.
  ok(child, "backup:plan-restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "manuscript"}, {"id", "第一章.md"}}}});
  EXPECT_EQ(scratch_copies().size(), 1u);
  EXPECT_EQ(child.finish(), 0);
  testing::HeadlessChild next(home_);
  ok(next, "backup:status", Json::object());
  EXPECT_EQ(scratch_copies(), std::vector<std::string>{});
  EXPECT_EQ(next.finish(), 0);
}

TEST_F(RestoreHeadless, AWholeRestoreWithoutKeysKeepsTheModelKeysThisMachineHas) {
  seed();
  const auto sources = [](const std::string& first_key) {
    return Json::array({{{"id", "src-1"}, {"name", "主力模型"}, {"baseURL", "https://models.example"}, {"model", "m1"},
                         {"apiKey", first_key}},
                        {{"id", "src-2"}, {"name", "备用模型"}, {"baseURL", "https://other.example"}, {"model", "m2"},
                         {"apiKey", "sk-second"}}})
        .dump();
  };
  Json store = Json::parse(read_file(live_home() / "vantor-state.json"));
  store["settings"]["ai_sources_json"] = sources("sk-first-old");
  write_file(live_home() / "vantor-state.json", store.dump());
  Json providers = Json::parse(sources(""));
  for (Json& provider : providers) provider.erase("apiKey");
  write_file(live_home() / "model-config.json", Json{{"providers", providers}, {"routes", Json::object()}}.dump());
  std::string snapshot;
  {
    testing::HeadlessChild child(home_);
    snapshot = back_up(child);
    ASSERT_FALSE(snapshot.empty());
    EXPECT_EQ(child.finish(), 0);
  }
  // After the backup the creator changed the first key and replaced the second source.
  {
    Json live = Json::parse(read_file(live_home() / "vantor-state.json"));
    Json changed = Json::parse(sources("sk-first-new"));
    changed[1] = {{"id", "src-3"}, {"name", "新模型"}, {"baseURL", "https://third.example"}, {"model", "m3"},
                  {"apiKey", "sk-third"}};
    live["settings"]["ai_sources_json"] = changed.dump();
    write_file(live_home() / "vantor-state.json", live.dump());
    for (Json& provider : changed) provider.erase("apiKey");
    write_file(live_home() / "model-config.json", Json{{"providers", changed}, {"routes", Json::object()}}.dump());
  }
  {
    testing::HeadlessChild child(home_);
    const Json restored =
        ok(child, "backup:restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "all"}}}, {"confirmed", true}});
    EXPECT_EQ(restored.value("restartRequired", false), true);
    EXPECT_EQ(child.finish(), 0);
  }
  testing::HeadlessChild after(home_);
  ok(after, "backup:status", Json::object());
  const Json settings = Json::parse(read_file(live_home() / "vantor-state.json"))["settings"];
  std::map<std::string, std::string> keys;
  for (const Json& source : Json::parse(settings.value("ai_sources_json", "[]"))) {
    keys[source.value("id", "")] = source.value("apiKey", "");
  }
  // The restored sources, each with the key this machine has for it; one it has none
  // for stays blank rather than gaining somebody else's.
  EXPECT_EQ(keys, (std::map<std::string, std::string>{{"src-1", "sk-first-new"}, {"src-2", ""}})) << settings.value("ai_sources_json", "");
  EXPECT_EQ(after.finish(), 0);
}

TEST_F(RestoreHeadless, ADamagedSnapshotIsRefusedBeforeAnythingChanges) {
  seed();
  testing::HeadlessChild child(home_);
  const std::string snapshot = back_up(child);
  ASSERT_FALSE(snapshot.empty());
  // Every pack file loses a stretch of its bytes.
  for (const auto& entry : fs::recursive_directory_iterator(repository() / "data")) {
    if (!entry.is_regular_file()) continue;
    fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
    std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(entry.file_size() / 3));
    file << std::string(64, '\0');
  }
  const auto live_before = home_files();
  const auto workspace_before = workspace_files();
  const Json plan = ok(child, "backup:plan-restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "all"}}}});
  EXPECT_EQ(plan.value("damaged", false), true) << plan.dump();
  const Json refused =
      invoke(child, "backup:restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "all"}}}, {"confirmed", true}});
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_NE(refused["error"].get<std::string>().find("已损坏"), std::string::npos);
  EXPECT_NE(refused["error"].get<std::string>().find(snapshot.substr(0, 8)), std::string::npos);
  EXPECT_FALSE(home_switch_pending());
  EXPECT_EQ(home_files(), live_before);
  EXPECT_EQ(workspace_files(), workspace_before);
  EXPECT_EQ(child.finish(), 0);
}

TEST_F(RestoreHeadless, TheOneFileMoveComesBackOnAFreshHomeItemByItem) {
  seed();
  const fs::path file = home_.root() / "搬家.tar.zst";
  World before;
  {
    testing::HeadlessChild child(home_);
    before = world(child);
    write_file(live_home() / "credentials.json", R"({"some-key": "sk-secret-value"})");
    const Json refused = invoke(child, "backup:export-all", {{"path", file.string()}, {"includeSecrets", true}});
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    const Json exported =
        ok(child, "backup:export-all", {{"path", file.string()}, {"includeSecrets", true}, {"passphrase", "搬家密码"}});
    EXPECT_EQ(exported.value("format", ""), "tar.zst");
    EXPECT_EQ(exported.value("bytes", 0u), fs::file_size(file));
    EXPECT_EQ(child.finish(), 0);
  }
  const std::string bytes = read_file(file);
  EXPECT_EQ(bytes.find("sk-secret-value"), std::string::npos);

  testing::TempHome fresh;
  const fs::path new_workspace = fresh.root() / "新电脑的作品";
  testing::HeadlessChild child(fresh);
  {
    const Json wrong = invoke(child, "backup:import", {{"path", file.string()}, {"passphrase", "不对的密码"}});
    ASSERT_TRUE(wrong.contains("error")) << wrong.dump();
    EXPECT_NE(wrong["error"].get<std::string>().find("密码不对"), std::string::npos);
    EXPECT_FALSE(home_switch_pending());
    const Json imported = ok(child, "backup:import",
                             {{"path", file.string()}, {"passphrase", "搬家密码"}, {"workspaceFolder", new_workspace.string()}});
    EXPECT_EQ(imported.value("restartRequired", false), true);
    EXPECT_EQ(imported["counts"].value("chats", 0), 2);
  }
  // The imported world is used from the restart on.
  testing::HeadlessChild& after = child;
  EXPECT_EQ(ok(after, "backup:restart", Json::object()).value("restarting", false), true);
  EXPECT_EQ(world(after), before);
  EXPECT_EQ(read_file(new_workspace / "manuscripts" / "第一章.md"), "# 第一章.md\n正文");
  EXPECT_NE(read_file(fresh.config() / "Vantor" / "credentials.json").find("sk-secret-value"), std::string::npos);
  for (const Json& asset : ok(after, "media:list", Json::object()).value("assets", Json::array())) {
    EXPECT_TRUE(asset.value("absolutePath", "").starts_with(new_workspace.string())) << asset.dump();
  }
  EXPECT_EQ(after.finish(), 0);
}

}  // namespace
}  // namespace vantor::backup::restore_headless
