// A scheduled post moved to another day, as the posting calendar moves it, in the real
// program: the update names the version of the task it replaces, an update made over a
// newer version is refused and changes nothing, and the moved day is still there after
// a restart.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::kestrix::task_reschedule_headless {
namespace {

using namespace std::chrono_literals;

struct Program {
  explicit Program(const testing::TempHome& home) : child(home) {}
  Json invoke(const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  }
  Json task(const std::string& task_id) {
    for (const Json& item : invoke("kestrix:runner-list-scheduled", Json::object()).value("ok", Json::array())) {
      if (item.value("id", "") == task_id) return item;
    }
    return Json();
  }
  std::string definition_of(const std::string& task_id) {
    const Json listed = invoke("kestrix:task-list", Json::object()).value("ok", Json::object());
    for (const Json& item : listed.value("items", Json::array())) {
      if (item.value("sourceTaskId", "") == task_id) return item.value("definitionId", "");
    }
    return "";
  }
  testing::HeadlessChild child;
  int id = 0;
};

TEST(TaskRescheduleHeadless, AMoveNamesTheVersionItReplacesAndOutlivesARestart) {
  testing::TempHome home;
  const std::string first_day = "2031-03-04T09:00:00.000Z";
  const std::string moved_day = "2031-03-06T09:00:00.000Z";
  std::string task_id;
  {
    Program program(home);
    const Json added = program.invoke("kestrix:runner-add-scheduled", Json{{"name", "周末早餐"},
                                                                         {"prompt", "写一篇小红书笔记"},
                                                                         {"mode", "once"},
                                                                         {"runAt", first_day}});
    task_id = added.value("ok", Json::object())["task"].value("id", "");
    ASSERT_FALSE(task_id.empty()) << added;
    const std::string definition = program.definition_of(task_id);
    ASSERT_FALSE(definition.empty());
    const Json before = program.task(task_id);
    const std::string version = before.value("updatedAt", "");
    ASSERT_FALSE(version.empty()) << before;

    // Over a version someone else replaced meanwhile: refused, nothing moves.
    const Json stale = program.invoke("kestrix:task-update", Json{{"jobDefinitionId", definition},
                                                                 {"reason", "改期"},
                                                                 {"patch", {{"runAt", moved_day}}},
                                                                 {"baseVersion", version + "0"}});
    EXPECT_EQ(stale.value("error", ""), "这个任务已在别处修改，请刷新后再试") << stale;
    EXPECT_EQ(program.task(task_id), before);

    const Json moved = program.invoke("kestrix:task-update", Json{{"jobDefinitionId", definition},
                                                                 {"reason", "改期"},
                                                                 {"patch", {{"runAt", moved_day}}},
                                                                 {"baseVersion", version}});
    ASSERT_TRUE(moved.contains("ok")) << moved;
    const Json after = program.task(task_id);
    EXPECT_EQ(before.value("runAt", ""), "1930381200000");
    EXPECT_EQ(after.value("runAt", ""), "1930554000000");
    EXPECT_NE(after.value("updatedAt", ""), version);

    // The version the move replaced is gone: a second move from it is refused too.
    const Json again = program.invoke("kestrix:task-update", Json{{"jobDefinitionId", definition},
                                                                 {"reason", "改期"},
                                                                 {"patch", {{"runAt", first_day}}},
                                                                 {"baseVersion", version}});
    EXPECT_TRUE(again.contains("error")) << again;
    EXPECT_EQ(program.child.finish(30s), 0);
  }
  Program restarted(home);
  const Json kept = restarted.task(task_id);
  // Kept as the instant the program writes: 2031-03-06 09:00 UTC in epoch milliseconds.
  EXPECT_EQ(kept.value("runAt", ""), "1930554000000") << kept;
  EXPECT_EQ(kept.value("nextRunAt", ""), "1930554000000") << kept;
}

}  // namespace
}  // namespace vantor::commands::kestrix::task_reschedule_headless
