/*
 * Checks how checkpoints, traces and tool results are picked out of the store for a session, and
 * how new checkpoints get into it. The plain views return sorted copies of the records. The value
 * views return JSON and can add child sessions, filter by runtime and limit the count. The append
 * tests go the other way: they write through the store and look at the ids, the lineage taken from
 * the session's metadata and the order of the events.
 */
#include "session_runtime/record_views.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session_runtime/events.h"

namespace vantor::session_runtime {
namespace {

using runtime_records::SessionCheckpointRecord;
using runtime_records::SessionToolResultRecord;
using runtime_records::SessionTranscriptRecord;

store::ChatSessionRecord session(std::string id, std::optional<Json> metadata = std::nullopt) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.metadata = std::move(metadata);
  return record;
}

SessionCheckpointRecord checkpoint(std::string id, std::string session, std::int64_t at,
                                   std::optional<std::string> runtime = std::nullopt) {
  SessionCheckpointRecord record;
  record.id = std::move(id);
  record.session_id = std::move(session);
  record.created_at = at;
  record.runtime_id = std::move(runtime);
  return record;
}

// Each element must have a string id, as the conversion to std::string throws for other types.
std::vector<std::string> ids_of(const Json& array) {
  std::vector<std::string> ids;
  for (const auto& record : array) ids.push_back(record["id"]);
  return ids;
}

TEST(SessionRecordViews, SortedCopiesAndLatestCheckpoint) {
  store::AppStore store;
  store.session_checkpoints = {checkpoint("c1", "s", 30), checkpoint("c2", "s", 10), checkpoint("c3", "x", 5),
                               checkpoint("c4", "s", 30)};
  std::vector<std::string> ids;
  for (const auto& record : checkpoints_for_session(store, "s")) ids.push_back(record.id);
  // c1 and c4 share the time 30 and keep the order in which they were stored; c3 belongs to
  // another session.
  EXPECT_EQ(ids, (std::vector<std::string>{"c2", "c1", "c4"}));
  // Among equal times the one stored later wins, in line with the sorted list.
  EXPECT_EQ(last_checkpoint_for_session(store, "s")->id, "c4");
  EXPECT_FALSE(last_checkpoint_for_session(store, "nobody"));

  SessionTranscriptRecord trace;
  trace.id = "t1";
  trace.session_id = "s";
  // A time before zero does not keep a record out of the view.
  trace.created_at = -1;
  store.session_transcript_records = {trace};
  EXPECT_EQ(trace_for_session(store, "s").size(), 1u);
  SessionToolResultRecord result;
  result.id = "r1";
  result.session_id = "s";
  store.session_tool_results = {result};
  EXPECT_EQ(tool_results_for_session(store, "s").size(), 1u);
}

TEST(SessionRecordViews, ChildSessionsRuntimeFilterAndLimit) {
  store::AppStore store;
  // A child is a session whose metadata object names the parent as a string. The number 5 and the
  // metadata that is itself the text "parent" must both be passed over without an error.
  store.chat_sessions = {session("parent"), session("child", Json{{"parentSessionId", "parent"}}),
                         session("grandchild", Json{{"parentSessionId", "child"}}),
                         session("odd", Json{{"parentSessionId", 5}}), session("text-meta", Json("parent"))};
  // Children are followed one level down, so the grandchild is left out.
  EXPECT_EQ(session_ids_for_query(store.chat_sessions, "parent", true), (std::vector<std::string>{"parent", "child"}));
  EXPECT_EQ(session_ids_for_query(store.chat_sessions, "parent", false), (std::vector<std::string>{"parent"}));

  for (int i = 0; i < 10; ++i) {
    // Gives p0 to p9 the times 0 to 90, and the odd ones the runtime "r".
    store.session_checkpoints.push_back(
        checkpoint(fmt::format("p{}", i), "parent", 10 * i, i % 2 ? std::optional<std::string>("r") : std::nullopt));
  }
  store.session_checkpoints.push_back(checkpoint("child-1", "child", 15, "r"));
  store.session_checkpoints.push_back(checkpoint("grand-1", "grandchild", 16, "r"));

  // The limit keeps the newest three, yet they are listed oldest first.
  EXPECT_EQ(ids_of(checkpoints_value_for_session(store, "parent", false, std::nullopt, 3)),
            (std::vector<std::string>{"p7", "p8", "p9"}));
  // A limit of 0 means no limit, not an empty list.
  EXPECT_EQ(checkpoints_value_for_session(store, "parent", false, std::nullopt, 0).size(), 10u);
  EXPECT_EQ(checkpoints_value_for_session(store, "parent", false, std::nullopt, 10).size(), 10u);
  // Records of parent and child are merged by time: child-1 at 15 falls between p1 at 10 and p3 at
  // 30. The grandchild's record matches the runtime but is not asked for.
  EXPECT_EQ(ids_of(checkpoints_value_for_session(store, "parent", true, std::string("r"), std::nullopt)),
            (std::vector<std::string>{"p1", "child-1", "p3", "p5", "p7", "p9"}));
  const Json first = checkpoints_value_for_session(store, "parent", false, std::nullopt, 1)[0];
  EXPECT_EQ(first["sessionId"], "parent");
  // Compares the start of the printed text, so the key's place is checked along with its name.
  EXPECT_TRUE(dump_compact(first).starts_with(R"({"checkpointType")"));

  SessionToolResultRecord untagged;
  untagged.id = "u";
  untagged.session_id = "parent";
  store.session_tool_results = {untagged};
  // A record without a runtime matches no runtime filter, but shows up when none is given.
  EXPECT_TRUE(tool_results_value_for_session(store, "parent", false, std::string("r"), std::nullopt).empty());
  EXPECT_EQ(tool_results_value_for_session(store, "parent", false, std::nullopt, std::nullopt).size(), 1u);
  EXPECT_TRUE(trace_value_for_session(store, "parent", true, std::nullopt).empty());
}

TEST(SessionCheckpointAppend, LineageAndIds) {
  store::AppStore store;
  // Of the three metadata values just the string is taken over; the number 7 and the null leave
  // their fields unset.
  store.chat_sessions = {session("s", Json{{"runtimeId", "rt"}, {"sourceTaskId", 7}, {"parentRuntimeId", nullptr}})};
  session_runtime::append_session_checkpoint(store, "s", "tool.result", "did it", Json{{"k", 1}});
  // No session "ghost" exists. The checkpoint is stored all the same, without lineage.
  session_runtime::append_session_checkpoint(store, "ghost", "x", "y", nullptr);
  ASSERT_EQ(store.session_checkpoints.size(), 2u);
  const auto& stamped = store.session_checkpoints[0];
  EXPECT_EQ(stamped.runtime_id, "rt");
  EXPECT_EQ(stamped.parent_runtime_id, std::nullopt);
  EXPECT_EQ(stamped.source_task_id, std::nullopt);
  EXPECT_EQ(stamped.checkpoint_type, "tool.result");
  // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
  // inside the braces.
  EXPECT_EQ(stamped.payload, (Json{{"k", 1}}));
  EXPECT_TRUE(stamped.id.starts_with("checkpoint-"));
  EXPECT_GT(stamped.created_at, 0);
  EXPECT_EQ(store.session_checkpoints[1].runtime_id, std::nullopt);
  session_runtime::SessionLineage expected;
  expected.runtime_id = "rt";
  EXPECT_EQ(session_runtime::session_lineage_fields(store.chat_sessions, "s"), expected);
  // An empty string is still a string and is kept as one, unlike a missing value.
  EXPECT_EQ(session_runtime::session_lineage_fields({session("e", Json{{"runtimeId", ""}})}, "e").runtime_id, "");
}

TEST(RuntimeQueryCheckpoints, RouteAlwaysOrchestrationWhenGiven) {
  // A blank text gives way to a fixed summary, and without an orchestration value there is a
  // single event.
  auto events = runtime_query_checkpoint_events("   ", Json{{"route", "a"}}, std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].checkpoint_type, "runtime.route");
  EXPECT_EQ(events[0].summary, "runtime route");

  events = runtime_query_checkpoint_events(" keep spaces ", Json{{"route", "a"}}, Json{{"done", true}});
  ASSERT_EQ(events.size(), 2u);
  // The text is tested for being blank but not trimmed, so its outer spaces stay.
  EXPECT_EQ(events[0].summary, " keep spaces ");
  EXPECT_EQ(events[1].checkpoint_type, "runtime.orchestration");
  EXPECT_EQ(events[1].summary, "subagent orchestration completed");

  store::AppStore store;
  // Storing the events keeps their order, the route before the orchestration, and passes the route
  // through as the payload.
  persist_runtime_query_checkpoints(store, "s", " keep spaces ", Json{{"route", "a"}}, Json{{"done", true}});
  ASSERT_EQ(store.session_checkpoints.size(), 2u);
  EXPECT_EQ(store.session_checkpoints[0].checkpoint_type, "runtime.route");
  EXPECT_EQ(store.session_checkpoints[0].payload, (Json{{"route", "a"}}));
  EXPECT_EQ(store.session_checkpoints[1].summary, "subagent orchestration completed");
}

}  // namespace
}  // namespace vantor::session_runtime
