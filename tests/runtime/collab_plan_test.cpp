/*
 * Checks how a member's task plan, kept as JSON in its metadata, follows the member's tasks and
 * progress reports. An upsert refreshes the task's entry, its place among the active executors
 * and, when a report is given, the speech queue; a removal undoes the first two and leaves the
 * queue. The capacity check works on the store's task records instead of the plan, with a limit
 * taken from the agent card. The builders share the ids "m1" and "s1", so records fit together
 * unless a test changes an id. Plans accumulate over successive upserts, so the order of calls
 * within a test matters.
 */
#include "runtime/collab_runtime/member_task_plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {
namespace plan_test {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabProgressReportRecord;
using runtime_records::CollabTaskRecord;

// Without an argument the member has no metadata at all, which is a different start from an empty
// object.
CollabMemberRecord plan_member(std::optional<Json> metadata = std::nullopt) {
  CollabMemberRecord member;
  member.id = "m1";
  member.session_id = "s1";
  member.display_name = "Ada";
  member.metadata = std::move(metadata);
  return member;
}

CollabTaskRecord plan_task(std::string id, std::string status) {
  CollabTaskRecord task;
  task.id = std::move(id);
  task.session_id = "s1";
  task.member_id = "m1";
  task.status = std::move(status);
  task.objective = "goal";
  return task;
}

CollabProgressReportRecord plan_report(std::string type, std::string summary = "s") {
  CollabProgressReportRecord report;
  // The id is put together before type and summary are moved away, so it has to come first.
  // Reports with equal type and summary share an id, for example "r-milestones" for two default
  // milestones.
  report.id = "r-" + type + summary;
  report.report_type = std::move(type);
  report.summary = std::move(summary);
  return report;
}

// Call this only once the member has metadata, as after an upsert. at() throws when the plan is
// absent instead of inserting an empty one, and the reference points into the member.
const Json& plan_of(const CollabMemberRecord& member) { return member.metadata->at("memberTaskPlan"); }

std::vector<std::string> executor_ids(const CollabMemberRecord& member) {
  std::vector<std::string> ids;
  for (const Json& entry : plan_of(member).at("activeExecutors")) ids.push_back(entry.at("taskId"));
  return ids;
}

TEST(CollabMemberTaskPlan, FirstUpsertBuildsThePlan) {
  CollabMemberRecord member = plan_member();
  upsert_member_task_plan(member, plan_task("t1", "todo"));
  // An entry that no report has reached has empty lists and no lastReportId key. The owner thread
  // is "executor:" followed by the task id.
  const Json expected_entry{{"taskId", "t1"},           {"status", "todo"},           {"objective", "goal"},
                            {"ownerThreadId", "executor:t1"}, {"artifactRefs", Json::array()},
                            {"nextSteps", Json::array()}, {"blockers", Json::array()}, {"lastEvidence", Json::array()}};
  const Json expected{{"memberTaskPlan",
                       Json{{"version", 1},
                            {"memberId", "m1"},
                            {"sessionId", "s1"},
                            {"tasks", Json::array({expected_entry})},
                            {"activeExecutors", Json::array()},
                            {"speechQueue", Json::array()}}}};
  EXPECT_EQ(*member.metadata, expected);
  // Saved and read back, the plan's keys are written in ascending order.
  const std::string saved = record_io::to_text(member);
  std::size_t last = saved.find("\"memberTaskPlan\"");
  for (const char* key : {"\"activeExecutors\"", "\"memberId\"", "\"sessionId\"", "\"speechQueue\"", "\"tasks\"",
                          "\"version\""}) {
    // Each search starts at the previous hit, which skips the record's own "sessionId" and makes
    // the six keys prove their order as a chain.
    const std::size_t at = saved.find(key, last);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_EQ(record_io::from_text<CollabMemberRecord>(saved).value(), member);

  // Metadata that is a plain text is replaced by an object, so the plan ends up as its only key.
  CollabMemberRecord texted = plan_member(Json("note"));
  upsert_member_task_plan(texted, plan_task("t1", "todo"));
  EXPECT_EQ(texted.metadata->size(), 1u);
}

TEST(CollabMemberTaskPlan, ReportsRefreshTheEntryAndLaterUpsertsKeepThem) {
  CollabMemberRecord member = plan_member(Json{{"other", 1}});
  CollabTaskRecord task = plan_task("t1", "running");
  task.artifact_ids = {"a1", "a2"};
  task.artifacts = {Json{{"path", "x"}}};
  // Upserting "t0" first puts the task under test at index 1, so the report must land on the entry
  // with the right id and not simply on the first one.
  upsert_member_task_plan(member, plan_task("t0", "todo"));
  CollabProgressReportRecord report = plan_report("blocker");
  report.next_steps = {"next"};
  report.blockers = {"stuck"};
  upsert_member_task_plan(member, task, &report);
  // The second upsert has no report and must leave what the first one brought: report id, next
  // steps and blockers.
  upsert_member_task_plan(member, task);
  const Json& entry = plan_of(member).at("tasks").at(1);
  // References list the artifact ids first, each wrapped as an object, then the artifacts as they
  // are.
  EXPECT_EQ(entry.at("artifactRefs"), Json::array({Json{{"id", "a1"}}, Json{{"id", "a2"}}, Json{{"path", "x"}}}));
  EXPECT_EQ(entry.at("lastReportId"), report.id);
  // A report without a payload sets the evidence to an empty object, whereas an entry without any
  // report has an empty array there.
  EXPECT_EQ(entry.at("lastEvidence"), Json::object());
  EXPECT_EQ(entry.at("nextSteps"), Json::array({"next"}));
  EXPECT_EQ(entry.at("blockers"), Json::array({"stuck"}));
  EXPECT_EQ(member.metadata->at("other"), 1);
  // Two upserts but a single report: only a report adds to the queue.
  EXPECT_EQ(plan_of(member).at("speechQueue").size(), 1u);
}

TEST(CollabMemberTaskPlan, ActiveExecutorsFollowTheLastStatus) {
  CollabMemberRecord member = plan_member();
  upsert_member_task_plan(member, plan_task("t1", "running"));
  upsert_member_task_plan(member, plan_task("t2", "running"));
  upsert_member_task_plan(member, plan_task("t1", "running"));
  // Upserting "t1" again moves it behind "t2" instead of listing it twice: [t1, t2] becomes [t2,
  // t1].
  EXPECT_EQ(executor_ids(member), (std::vector<std::string>{"t2", "t1"}));
  upsert_member_task_plan(member, plan_task("t2", "waiting_for_review"));
  upsert_member_task_plan(member, plan_task("t3", "claimed"));
  // waiting_for_review takes "t2" off the list, and a claimed "t3" does not get onto it.
  EXPECT_EQ(executor_ids(member), (std::vector<std::string>{"t1"}));
  upsert_member_task_plan(member, plan_task("t2", "blocked"));
  // A blocked task still counts as active, so "t2" returns, now at the end.
  EXPECT_EQ(executor_ids(member), (std::vector<std::string>{"t1", "t2"}));
}

TEST(CollabMemberTaskPlan, SpeechQueueOrdersByPriorityAndKeepsTwenty) {
  CollabMemberRecord member = plan_member();
  // The reports arrive in mixed order, with one type twice and one in another letter case, so the
  // result shows both the ranking and how ties are kept.
  for (const char* type : {"periodic", "milestone", "failure", "Completion", "completion", "milestone"}) {
    CollabProgressReportRecord report = plan_report(type);
    upsert_member_task_plan(member, plan_task("t1", "todo"), &report);
  }
  std::vector<std::pair<std::string, std::int64_t>> queue;
  for (const Json& entry : plan_of(member).at("speechQueue")) queue.emplace_back(entry.at("reason"), entry.at("priority"));
  // Equal priorities stay in order of arrival: "periodic" came before "Completion". The capital C
  // matters, since that type is not the known "completion" and gets 40 instead of 90. The two
  // milestones share an id and both stay.
  EXPECT_EQ(queue, (std::vector<std::pair<std::string, std::int64_t>>{{"completion", 90},
                                                                       {"failure", 80},
                                                                       {"milestone", 60},
                                                                       {"milestone", 60},
                                                                       {"periodic", 40},
                                                                       {"Completion", 40}}));

  Json full = Json::array();
  // Twenty entries fill the queue exactly; their summaries "0" to "19" tell them apart.
  for (int i = 0; i < 20; ++i) full.push_back(Json{{"priority", 40}, {"summary", std::to_string(i)}});
  CollabMemberRecord crowded = plan_member(Json{{"memberTaskPlan", Json{{"speechQueue", full}}}});
  CollabProgressReportRecord periodic = plan_report("periodic", "late");
  upsert_member_task_plan(crowded, plan_task("t1", "todo"), &periodic);
  // The new report ties with the others at 40 and sorts behind them as number 21, so it is the one
  // cut off and the queue looks untouched.
  EXPECT_EQ(plan_of(crowded).at("speechQueue"), full);
  CollabProgressReportRecord milestone = plan_report("milestone", "first");
  upsert_member_task_plan(crowded, plan_task("t1", "todo"), &milestone);
  const Json& queue_after = plan_of(crowded).at("speechQueue");
  ASSERT_EQ(queue_after.size(), 20u);
  EXPECT_EQ(queue_after.front().at("summary"), "first");
  // A milestone at 60 goes to the front and pushes out the last entry, "19", which leaves "18" at
  // the end.
  EXPECT_EQ(queue_after.back().at("summary"), "18");

  // Priorities that are no signed integer sort as 0.
  CollabMemberRecord odd = plan_member(Json{{"memberTaskPlan", Json{{"speechQueue",
                                                                     Json::array({Json{{"priority", -1}, {"summary", "neg"}},
                                                                                  Json{{"priority", "9"}, {"summary", "text"}},
                                                                                  Json{{"priority", 2.5}, {"summary", "frac"}}})}}}});
  CollabProgressReportRecord last = plan_report("periodic", "new");
  upsert_member_task_plan(odd, plan_task("t1", "todo"), &last);
  std::vector<std::string> order;
  for (const Json& entry : plan_of(odd).at("speechQueue")) order.push_back(entry.at("summary"));
  // The new report has 40, the next two count as 0 and keep their order, and -1 comes last. Had
  // 2.5 been cut to 2 it would stand before "text", and a "9" read as a number would come before
  // it.
  EXPECT_EQ(order, (std::vector<std::string>{"new", "text", "frac", "neg"}));
}

TEST(CollabMemberTaskPlan, RemoveTakesEveryEntryOfTheTaskButKeepsTheQueue) {
  std::vector<CollabMemberRecord> members{plan_member()};
  CollabProgressReportRecord report = plan_report("periodic");
  upsert_member_task_plan(members[0], plan_task("t1", "running"), &report);
  Json& tasks = (*members[0].metadata)["memberTaskPlan"]["tasks"];
  // A second entry for the same task is planted by hand, so the removal has to take out every
  // match and not stop at the first.
  tasks.push_back(tasks.at(0));
  // The session has to match too: under "s2" the same member and task ids remove nothing.
  remove_member_task_from_plan(members, "s2", "m1", "t1");
  EXPECT_EQ(plan_of(members[0]).at("tasks").size(), 2u);
  remove_member_task_from_plan(members, "s1", "m1", "t1");
  EXPECT_TRUE(plan_of(members[0]).at("tasks").empty());
  EXPECT_TRUE(plan_of(members[0]).at("activeExecutors").empty());
  EXPECT_EQ(plan_of(members[0]).at("speechQueue").size(), 1u);

  std::vector<CollabMemberRecord> bare{plan_member()};
  remove_member_task_from_plan(bare, "s1", "m1", "t9");
  // Removing from a member without metadata leaves an empty object and does not build a plan.
  EXPECT_EQ(bare[0].metadata, Json::object());
}

TEST(CollabMemberTaskPlan, CapacityCountsActiveTasksOfTheSession) {
  store::AppStore store;
  store.collab_members.push_back(plan_member());
  // "claimed" takes up no executor, so the check passes before the member is even looked up. With
  // "running" the same unknown member is an error.
  EXPECT_TRUE(validate_member_executor_capacity(store, "s1", "nobody", "claimed", std::nullopt));
  EXPECT_EQ(validate_member_executor_capacity(store, "s1", "nobody", "running", std::nullopt).error().message(),
            "协作成员不存在或不属于该会话");
  // One blocked and four running tasks make five active ones. The claimed task added next and the
  // one in session "s2" must not count, otherwise the message would not say 5/5.
  for (int i = 0; i < 5; ++i) store.collab_tasks.push_back(plan_task("t" + std::to_string(i), i == 0 ? "blocked" : "running"));
  store.collab_tasks.push_back(plan_task("c", "claimed"));
  CollabTaskRecord elsewhere = plan_task("x", "running");
  elsewhere.session_id = "s2";
  store.collab_tasks.push_back(elsewhere);
  EXPECT_EQ(validate_member_executor_capacity(store, "s1", "m1", "running", std::nullopt).error().message(),
            "成员 Ada 的后台执行线程已满：5/5");
  // Naming "t1" leaves that task out of the count, so 4 of 5 are taken and a task that is already
  // active can go on running.
  EXPECT_TRUE(validate_member_executor_capacity(store, "s1", "m1", "running", "t1"));
  EXPECT_TRUE(validate_member_executor_capacity(store, "s1", "m1", "claimed", std::nullopt));

  for (const Json& threads : {Json(0), Json(-3), Json(2.5), Json("3")}) {
    store.collab_members[0].metadata = Json{{"agentCard", Json{{"capacity", Json{{"maxExecutorThreads", threads}}}}}};
    // Refused with five active tasks but accepted with four, so the limit in force is 5: a zero,
    // negative, fractional or text limit falls back to the default.
    EXPECT_FALSE(validate_member_executor_capacity(store, "s1", "m1", "running", std::nullopt)) << threads;
    EXPECT_TRUE(validate_member_executor_capacity(store, "s1", "m1", "running", "t1")) << threads;
  }
  store.collab_members[0].metadata = Json{{"agentCard", Json{{"capacity", Json{{"maxExecutorThreads", 2}}}}}};
  // Keeps "t0" (blocked) and "t1" (running), which fills a limit of 2. "working" is checked
  // against the limit just like "running".
  store.collab_tasks.resize(2);
  EXPECT_EQ(validate_member_executor_capacity(store, "s1", "m1", "working", std::nullopt).error().message(),
            "成员 Ada 的后台执行线程已满：2/2");
}

// The entry keeps the references it already holds in their place; whatever changed in
// between (an archive appended, artifacts replaced or dropped, ids added in front, an
// entry edited by hand) must leave it exactly the task's ids and artifacts in order.
TEST(CollabMemberTaskPlan, ArtifactRefsFollowEveryChangeOfTheTasksArtifacts) {
  // Builds the expected list from scratch out of the task alone, so it does not depend on what the
  // entry held before.
  const auto full_refs = [](const CollabTaskRecord& task) {
    Json refs = Json::array();
    for (const std::string& id : task.artifact_ids) refs.push_back(Json{{"id", id}});
    for (const Json& artifact : task.artifacts) refs.push_back(artifact);
    return refs;
  };
  struct Step {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture. A step may change the
    // task, the stored entry or neither argument's other half.
    void (*change)(CollabTaskRecord&, Json& entry);
  };
  const Step steps[] = {
      {"an archive appended", [](CollabTaskRecord& t, Json&) { t.artifacts.push_back(Json{{"kind", "archive"}, {"n", 1}}); }},
      {"another appended", [](CollabTaskRecord& t, Json&) { t.artifacts.push_back(Json{{"kind", "archive"}, {"n", 2}}); }},
      {"an id added in front", [](CollabTaskRecord& t, Json&) { t.artifact_ids.push_back("a3"); }},
      {"the first artifact changed", [](CollabTaskRecord& t, Json&) { t.artifacts.front()["path"] = "y"; }},
      {"the last artifact dropped", [](CollabTaskRecord& t, Json&) { t.artifacts.pop_back(); }},
      {"an id dropped", [](CollabTaskRecord& t, Json&) { t.artifact_ids.erase(t.artifact_ids.begin()); }},
      {"the entry's refs edited", [](CollabTaskRecord&, Json& entry) { entry["artifactRefs"][0] = Json{{"id", "zz"}}; }},
      {"the entry's refs not a list", [](CollabTaskRecord&, Json& entry) { entry["artifactRefs"] = "x"; }},
      {"an id ref with more keys", [](CollabTaskRecord&, Json& entry) { entry["artifactRefs"][0]["more"] = 1; }},
      {"everything dropped", [](CollabTaskRecord& t, Json&) { t.artifacts.clear(); t.artifact_ids.clear(); }},
  };
  CollabMemberRecord member = plan_member();
  CollabTaskRecord task = plan_task("t1", "running");
  task.artifact_ids = {"a1", "a2"};
  task.artifacts = {Json{{"path", "x"}}};
  upsert_member_task_plan(member, task);
  for (const Step& step : steps) {
    // The steps build on each other, so their order matters: after "an id dropped" the list is a2,
    // a3, the artifact with path "y" and the first archive. The step that indexes the first
    // reference also needs the upsert before it to have turned the text "x" back into a list.
    step.change(task, (*member.metadata)["memberTaskPlan"]["tasks"][0]);
    CollabProgressReportRecord report = plan_report("periodic");
    upsert_member_task_plan(member, task, &report);
    // Edits made to the entry by hand must be gone as well: "zz" gives way to the task's own first
    // id.
    EXPECT_EQ(plan_of(member).at("tasks").at(0).at("artifactRefs"), full_refs(task)) << step.what;
  }
}

}  // namespace plan_test
}  // namespace vantor::runtime::collab_runtime
