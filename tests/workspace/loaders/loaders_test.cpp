#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"
#include "workspace/loaders/chat_rooms.h"
#include "workspace/loaders/memory.h"
#include "workspace/loaders/readers.h"
#include "workspace/loaders/work_items.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(WorkspaceLoaderReaders, JsonFilesAndKeyRules) {
  testing::TempHome home;
  struct Case {
    std::string_view text;
    bool reads;
  };
  for (auto [text, reads] : {Case{R"({"a":1})", true}, Case{R"({"a":1} trailing)", false},
                             Case{"\xff\"x\"", false}, Case{"", false}}) {
    write(home.root() / "f.json", text);
    EXPECT_EQ(workspace::loaders::read_json_file(home.root() / "f.json").has_value(), reads) << text;
  }
  EXPECT_FALSE(workspace::loaders::read_json_file(home.root() / "missing.json"));

  const Json title_blank = {{"title", "   "}, {"name", "A"}};
  const Json title_number = {{"title", 5}, {"name", " A "}};
  EXPECT_FALSE(workspace::loaders::meta_string(title_blank, {"title", "name"}));
  EXPECT_EQ(workspace::loaders::meta_string(title_number, {"title", "name"}), "A");
  // The first present key decides, whatever its type.
  const Json both = {{"createdAt", 5}, {"created_at", "text"}};
  EXPECT_EQ(workspace::loaders::first_present(both, {"createdAt", "created_at"}), 5);
  EXPECT_EQ(workspace::loaders::with_camel_case_keys(Json{{"space_id", "s"}, {"spaceId", "kept"}, {"is_x", true}}),
            (Json{{"space_id", "s"}, {"spaceId", "kept"}, {"is_x", true}, {"isX", true}}));
}

TEST(WorkspaceLoaderChatRooms, RoomsAndMessagesFromRoomFiles) {
  testing::TempHome home;
  const fs::path folder = home.root() / "chatrooms";
  write(folder / "abc.json", R"({"name":"Old","createdAt":5,"created_at":"9","advisorIds":["a",1,"b"],
      "messages":[{"id":"m2","timestamp":"200","content":"hi","advisor_id":"a"},{"id":"m0","timestamp":7},"text"]})");
  write(folder / "sys.json", R"({"id":"","isSystem":true,"createdAt":"100","system_type":"main",
      "messages":[{"id":"m1","timestamp":"150","role":"user"}]})");
  write(folder / "new.json", R"({"id":7,"createdAt":"300"})");
  write(folder / ".system_rooms_state.json", R"({"id":"state"})");
  write(folder / "UPPER.JSON", R"({"id":"upper"})");
  write(folder / "dir.json" / "x", "");
  write(folder / "broken.json", "{");

  auto rooms = workspace::loaders::load_chat_rooms_from_fs(folder);
  ASSERT_EQ(rooms.size(), 3u);
  EXPECT_EQ(rooms[0].id, "");  // system room first, its empty id kept
  EXPECT_EQ(rooms[0].system_type, "main");
  EXPECT_EQ(rooms[0].name, "未命名团队");
  EXPECT_EQ(rooms[1].id, "new");  // a number id falls back to the file name
  EXPECT_EQ(rooms[2].id, "abc");
  EXPECT_EQ(rooms[2].created_at, "0");  // "createdAt" present with the wrong type
  EXPECT_EQ(rooms[2].advisor_ids, (std::vector<std::string>{"a", "b"}));

  auto messages = workspace::loaders::load_chatroom_messages_from_fs(folder);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].timestamp, "0");  // a number timestamp and a non-object both give "0"
  EXPECT_EQ(messages[1].timestamp, "0");
  EXPECT_EQ(messages[1].role, "advisor");
  EXPECT_EQ(messages[2].id, "m1");
  EXPECT_EQ(messages[2].room_id, "");
  EXPECT_EQ(messages[3].id, "m2");
  EXPECT_EQ(messages[3].room_id, "abc");
  EXPECT_EQ(messages[3].advisor_id, "a");
}

TEST(WorkspaceLoaderMemory, EntriesTheRecordReaderRefusesAreDropped) {
  testing::TempHome home;
  write(home.root() / "memory" / "catalog.json",
        R"({"memories":[{"id":"m1","content":"c","type":"fact","tags":[],"createdAt":1},
                        {"id":"m2","content":"c","type":"fact","createdAt":1},
                        {"id":"m3","content":"c","type":"fact","tags":[],"createdAt":"1"}]})");
  write(home.root() / "memory" / "history.json", R"({"items":{}})");
  auto memories = workspace::loaders::load_memories_from_fs(home.root() / "memory");
  ASSERT_EQ(memories.size(), 1u);
  EXPECT_EQ(memories[0].id, "m1");
  EXPECT_TRUE(workspace::loaders::load_memory_history_from_fs(home.root() / "memory").empty());
}

TEST(WorkspaceLoaderKestrix, RunnerStateOverlaysTheDefaultsAndReadsTaskObjects) {
  testing::TempHome home;
  const fs::path folder = home.root() / "kestrix";
  EXPECT_EQ(workspace::loaders::load_kestrix_state_from_fs(folder), runtime_records::KestrixStateRecord{});

  write(folder / "background-runner.json", R"({"enabled":true,"interval_minutes":45,"maxProjectsPerTick":"3",
      "last_tick_at":"100","scheduledTasks":{"x":{"id":"t1","prompt":"p","interval_minutes":15},"y":{"name":"no id"}},
      "long_cycle_tasks":{"z":{"id":"l1","step_prompt":"s"}},"projects":[{"id":"ignored"}]})");
  auto state = workspace::loaders::load_kestrix_state_from_fs(folder);
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(state.interval_minutes, 45);
  EXPECT_EQ(state.max_projects_per_tick, 1);  // a text is the wrong type
  EXPECT_EQ(state.last_tick_at, "100");
  EXPECT_TRUE(state.projects.empty());
  ASSERT_EQ(state.scheduled_tasks.size(), 1u);
  EXPECT_EQ(state.scheduled_tasks[0].name, "未命名任务");
  EXPECT_TRUE(state.scheduled_tasks[0].enabled);
  EXPECT_EQ(state.scheduled_tasks[0].mode, "interval");
  EXPECT_EQ(state.scheduled_tasks[0].interval_minutes, 15);
  ASSERT_EQ(state.long_cycle_tasks.size(), 1u);
  EXPECT_EQ(state.long_cycle_tasks[0].step_prompt, "s");
  EXPECT_EQ(state.long_cycle_tasks[0].interval_minutes, 1440);
  EXPECT_EQ(state.long_cycle_tasks[0].total_rounds, 1);
  EXPECT_EQ(state.long_cycle_tasks[0].status, "paused");

  write(folder / "background-runner.json", R"({"scheduledTasks":[{"id":"t1"}]})");
  EXPECT_TRUE(workspace::loaders::load_kestrix_state_from_fs(folder).scheduled_tasks.empty());  // a list is not a task object
}

TEST(WorkspaceLoaderKestrix, WorkItemsNewestFirstWithDefaults) {
  testing::TempHome home;
  const fs::path folder = home.root() / "kestrix" / "work-items";
  write(folder / "a.json", R"({"title":"A","status":"done","updated_at":"200","priority":2.5,
      "dependsOn":["x",3],"refs":{"taskIds":["t"]},"schedule":{"run_at":"9","weekdays":[1,"2",3]},"metadata":null})");
  write(folder / "b.json", R"({"id":"b","updatedAt":"300"})");
  write(folder / "c.json", "not json");
  auto items = workspace::loaders::load_work_items_from_fs(home.root() / "kestrix");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "b");
  EXPECT_EQ(items[0].title, "未命名工作项");
  EXPECT_EQ(items[0].status, "pending");
  EXPECT_EQ(items[0].effective_status, "pending");
  EXPECT_EQ(items[0].type, "task");
  EXPECT_EQ(items[0].schedule.mode, "none");
  EXPECT_EQ(items[1].id, "a.json");
  EXPECT_EQ(items[1].effective_status, "done");
  EXPECT_EQ(items[1].priority, 0);
  EXPECT_EQ(items[1].blocked_by, (std::vector<std::string>{"x"}));
  EXPECT_EQ(items[1].refs.task_ids, (std::vector<std::string>{"t"}));
  EXPECT_EQ(items[1].schedule.run_at, "9");
  EXPECT_EQ(items[1].schedule.weekdays, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(items[1].metadata, Json(nullptr));
  EXPECT_EQ(items[1].created_at, "0");
}

}  // namespace
}  // namespace vantor
