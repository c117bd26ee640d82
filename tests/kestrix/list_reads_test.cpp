/*
 * Checks the read-only list commands over the stored Kestrix records. Four of them answer a plain
 * array in store order, while the project list answers an object with a count, sorted items and a
 * success flag. Tests fill a store, build a world from it and compare the answers with the
 * records' own JSON form. A broken store lock must reach the caller as an error from each of them.
 */
#include "kestrix/list_reads.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/kestrix/kestrix_store_world.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::kestrix {
namespace list_reads_test {

using runtime_records::KestrixProjectRecord;

using ListWorld = commands::kestrix::testing_support::KestrixStoreWorld;

// Only the id and update time vary, so the sorting test depends on nothing else.
KestrixProjectRecord listed_project(std::string id, std::string updated_at) {
  KestrixProjectRecord project;
  project.id = std::move(id);
  project.goal = "goal";
  project.status = "running";
  project.updated_at = std::move(updated_at);
  return project;
}

std::vector<std::string> project_ids(const Json& answer) {
  std::vector<std::string> ids;
  for (const Json& item : answer["items"]) ids.push_back(item["id"]);
  return ids;
}

TEST(KestrixListReads, EmptyStoreGivesEmptyArraysAndAnEmptyProjectList) {
  ListWorld world;
  EXPECT_EQ(*list_kestrix_scheduled_tasks(world.state), Json::array());
  EXPECT_EQ(*list_kestrix_long_cycle_tasks(world.state), Json::array());
  EXPECT_EQ(*list_kestrix_job_definitions(world.state), Json::array());
  EXPECT_EQ(*list_kestrix_job_executions(world.state), Json::array());
  // An empty project list still has its full object shape, so callers can read `count` and `items`
  // without a special case.
  EXPECT_EQ(*list_kestrix_projects(world.state), (Json{{"count", 0}, {"items", Json::array()}, {"success", true}}));
}

TEST(KestrixListReads, ListsKeepStoreOrderAndDuplicatesAsRecordJson) {
  store::AppStore store;
  runtime_records::KestrixScheduledTaskRecord task;
  task.id = "dup";
  // Two tasks share an id and differ in name, so merging by id would lose one and show in the
  // size.
  task.name = "first";
  store.kestrix_state.scheduled_tasks = {task, task};
  store.kestrix_state.scheduled_tasks[1].name = "second";
  runtime_records::KestrixJobExecutionRecord b, a;
  b.id = "b";
  a.id = "a";
  // The records are stored as b, then a, so sorting by id would be noticed.
  store.kestrix_job_executions = {b, a};
  ListWorld world(store);

  auto scheduled = list_kestrix_scheduled_tasks(world.state);
  ASSERT_TRUE(scheduled);
  ASSERT_EQ(scheduled->size(), 2u);  // an array here, unlike the view's map keyed by id
  EXPECT_EQ((*scheduled)[0], record_io::to_value(store.kestrix_state.scheduled_tasks[0]));
  EXPECT_EQ((*scheduled)[1]["name"], "second");
  auto executions = list_kestrix_job_executions(world.state);
  ASSERT_TRUE(executions);
  EXPECT_EQ((*executions)[0]["id"], "b");
  EXPECT_EQ((*executions)[1]["id"], "a");
}

// The order is the text's, byte by byte: "999" is above "1700000000000".
TEST(KestrixListReads, ProjectsSortByUpdatedAtTextDescendingAndStable) {
  store::AppStore store;
  // "999" leads because '9' is above '1'. The two ties beat "1700000000000" at the eleventh
  // character, 5 against 0, and keep their store order. "17" comes last because a text that is a
  // prefix of another sorts below it.
  store.kestrix_state.projects = {listed_project("old", "1700000000000"), listed_project("tie-1", "1700000000500"),
                                  listed_project("short", "999"), listed_project("tie-2", "1700000000500"),
                                  listed_project("prefix", "17")};
  ListWorld world(store);
  auto answer = list_kestrix_projects(world.state);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(project_ids(*answer), (std::vector<std::string>{"short", "tie-1", "tie-2", "old", "prefix"}));
  EXPECT_EQ((*answer)["count"], 5);
  EXPECT_EQ((*answer)["success"], true);
  // The first item is the store's third project, so sorting must move whole records and leave
  // their JSON unchanged.
  EXPECT_EQ((*answer)["items"][0], record_io::to_value(store.kestrix_state.projects[2]));
}

TEST(KestrixListReads, EveryReadFailsOnADamagedStoreLock) {
  ListWorld world;
  // The lock is broken before any read, so each call below has to report the error itself instead
  // of answering with an empty list.
  world.poison();
  EXPECT_EQ(list_kestrix_scheduled_tasks(world.state).error().message(), "状态锁已损坏");
  EXPECT_EQ(list_kestrix_long_cycle_tasks(world.state).error().message(), "状态锁已损坏");
  EXPECT_EQ(list_kestrix_job_definitions(world.state).error().message(), "状态锁已损坏");
  EXPECT_EQ(list_kestrix_job_executions(world.state).error().message(), "状态锁已损坏");
  EXPECT_EQ(list_kestrix_projects(world.state).error().message(), "状态锁已损坏");
}

}  // namespace list_reads_test
}  // namespace vantor::kestrix
