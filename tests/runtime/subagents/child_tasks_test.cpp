/*
 * Checks how the records behind a child agent are created in a store: the team session of a parent
 * task, and the child's chat session, runtime task, trace, team member and team task. The helpers
 * build a route, a config and a store with one parent task and one owner session, and the tests
 * pass them to the functions under test and read the store directly. A team session must exist
 * before a child can join it; when the team is unknown, the child is still created without team
 * ids. Other tests cover how metadata layers are merged and how ids stay apart under a pinned
 * clock.
 */
#include "runtime/subagents/child_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::spawner {
namespace {

using runtime_records::IntentRoute;
using types::SubAgentConfig;
using types::SubAgentSpawnResult;

// The goal can be replaced to test how titles are cut. Intent and recommended role end up in the
// team session's metadata.
IntentRoute child_tasks_route(std::string goal = "draw a cover") {
  IntentRoute route;
  route.intent = "image_creation";
  route.goal = std::move(goal);
  route.recommended_role = "image-director";
  route.reasoning = "needs images";
  return route;
}

// Without a team the config asks for no team records. The tool list and the model config are
// filled in so that tests can follow them into the session, member and task records.
SubAgentConfig child_tasks_config(std::string role, std::optional<std::string> team = std::nullopt) {
  SubAgentConfig config;
  config.role_id = std::move(role);
  config.runtime_mode = "kestrix";
  config.parent_task_id = "task-parent";
  config.owner_session_id = "session-owner";
  config.collab_session_id = std::move(team);
  config.fork_overrides.allowed_tools = {"shell", "workflow"};
  config.model_config = Json{{"modelName", "m1"}};
  return config;
}

// A parent task "task-parent" and the owner chat session "session-owner", whose metadata
// names its root session with blanks around it.
store::AppStore child_tasks_store() {
  store::AppStore store;
  store.runtime_tasks.emplace_back();
  store.runtime_tasks.back().id = "task-parent";
  // A low marker value: linking a child to the parent must leave it as it is.
  store.runtime_tasks.back().updated_at = 5;
  store.chat_sessions.emplace_back();
  store.chat_sessions.back().id = "session-owner";
  // Each key probes one rule: the root id must be trimmed, "keep" must be inherited by the child,
  // and "roleId" must be overwritten with the child's role.
  store.chat_sessions.back().metadata = Json{{"rootSessionId", "  session-root "}, {"keep", 1}, {"roleId", "x"}};
  return store;
}

// The id is printed when no record matches. The result refers into the vector, so don't use it
// after another spawn has appended to that vector.
template <class Record>
const Record& record_with_id(const std::vector<Record>& records, const std::string& id) {
  auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
  EXPECT_NE(it, records.end()) << id;
  return *it;
}

// The merge is shallow: a key in the overlay replaces the base value completely.
TEST(ChildTasksMergeMetadata, KeysOverlaidWholeAndEmptyGivesNothing) {
  struct Case {
    std::optional<Json> base, overlay, expected;
  };
  // The columns are base, overlay and expected result. A value that isn't an object counts as
  // having no keys, so text with an array gives nothing, and 3 with {"b": 2} gives just the
  // overlay. In the last row "n" becomes {"z": 3} and loses x and y, while "k" keeps its 1.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {Json::object(), Json::object(), std::nullopt},
      {Json("text"), Json::array({1}), std::nullopt},
      {Json{{"a", 1}}, Json(nullptr), Json{{"a", 1}}},
      {Json(3), Json{{"b", 2}}, Json{{"b", 2}}},
      {Json{{"n", {{"x", 1}, {"y", 2}}}, {"k", 1}}, Json{{"n", {{"z", 3}}}},
       Json{{"n", {{"z", 3}}}, {"k", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_metadata(c.base, c.overlay), c.expected);
}

// The lookup goes by the source task id in the session's metadata, so asking twice for one parent
// must not create a second session or a second coordinator.
TEST(ChildTasksTeamSession, MadeOnceAndFoundAgainByTrimmedParentId) {
  store::AppStore store = child_tasks_store();
  // 50 two-byte characters: the title keeps 48 whole characters.
  std::string goal;
  // In UTF-8 this character takes three bytes, so the goal is 150 bytes long.
  for (int i = 0; i < 50; ++i) goal += "图";
  auto first = ensure_collab_session_for_parent_task(store, "task-parent", "session-owner", "kestrix",
                                                     child_tasks_route(goal));
  ASSERT_TRUE(first.has_value()) << first.error();
  // Owner, mode and goal differ from the first call on purpose. The session found must keep what
  // the first call stored, as the checks below show.
  auto again = ensure_collab_session_for_parent_task(store, "task-parent", std::nullopt, "chat", child_tasks_route());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  ASSERT_EQ(store.collab_sessions.size(), 1u);
  const auto& session = store.collab_sessions[0];
  // 48 characters of three bytes end at byte 144. A cut at 48 bytes would keep only 16 of them.
  // The objective is not cut.
  EXPECT_EQ(session.title, goal.substr(0, 48 * 3));
  EXPECT_EQ(session.objective, goal);
  EXPECT_EQ(session.owner_session_id, "session-owner");
  EXPECT_EQ(session.source, "real-subagent-orchestration");
  EXPECT_EQ(session.runtime_mode, "kestrix");
  EXPECT_EQ(*session.metadata, (Json{{"sourceTaskId", "task-parent"},
                                     {"intent", "image_creation"},
                                     {"recommendedRole", "image-director"}}));
  ASSERT_EQ(store.collab_members.size(), 1u);  // one coordinator only
  // The session and its coordinator are linked by id, so the member has to be the one just stored.
  EXPECT_EQ(session.coordinator_member_id, store.collab_members[0].id);

  // A stored id with blanks around it still matches; the parent id itself is not trimmed.
  store.collab_sessions[0].metadata = Json{{"sourceTaskId", "  task-parent\n"}};
  EXPECT_EQ(ensure_collab_session_for_parent_task(store, "task-parent", std::nullopt, "chat", child_tasks_route()),
            *first);
  // The leading blank makes this a different parent: the stored id is trimmed to "task-parent",
  // which does not equal " task-parent", so a new session is made.
  auto other = ensure_collab_session_for_parent_task(store, " task-parent", std::nullopt, "chat", child_tasks_route());
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, *first);
}

// Follows one child without a team through the records it leaves: session, task, trace and the
// entry in its parent.
TEST(ChildTasksChildRecords, SessionTaskTraceAndParentLink) {
  store::AppStore store = child_tasks_store();
  SubAgentConfig config = child_tasks_config("image-director");
  // The blanks show where the text is cleaned: the chat session gets the trimmed patch and the
  // task metadata gets it as given.
  config.fork_overrides.system_prompt_patch = "  be brief \n";
  config.fork_overrides.subagent_metadata = Json{{"keep", 2}, {"extra", true}};
  config.task_context = Json{{"node", "n1"}};
  const SubAgentSpawnResult spawn =
      create_child_runtime_records_in_store(store, "task-parent", std::string("runtime-parent"), config,
                                            child_tasks_route());

  EXPECT_TRUE(spawn.child_task_id.starts_with("task-"));
  EXPECT_TRUE(spawn.child_session_id.starts_with("session-"));
  EXPECT_TRUE(spawn.child_runtime_id.starts_with("runtime-"));
  EXPECT_EQ(spawn.role_id, "image-director");
  // The config names no team, so both team ids stay unset.
  EXPECT_FALSE(spawn.collab_member_id || spawn.collab_task_id);

  const auto& session = record_with_id(store.chat_sessions, spawn.child_session_id);
  EXPECT_EQ(session.title, "image-director \u00B7 task-parent");
  // Equal times show that a new session counts as never updated.
  EXPECT_EQ(session.created_at, session.updated_at);
  EXPECT_FALSE(session.starred || session.archived || session.deleted_at || session.archived_at);
  // The metadata is built in layers: the owner's keys at the bottom, the sub-agent metadata over
  // them, and the fixed lineage keys on top. A key used by more than one layer takes the value of
  // the highest.
  const Json& meta = *session.metadata;
  EXPECT_EQ(meta["keep"], 2);          // the sub-agent metadata beats the owner's keys
  EXPECT_EQ(meta["extra"], true);
  EXPECT_EQ(meta["roleId"], "image-director");  // and the fixed keys beat both
  EXPECT_EQ(meta["contextType"], "kestrix");
  EXPECT_EQ(meta["runtimeId"], spawn.child_runtime_id);
  EXPECT_EQ(meta["parentRuntimeId"], "runtime-parent");
  EXPECT_EQ(meta["parentSessionId"], "session-owner");
  // Taken from the owner's metadata with its blanks removed, so the child shares its owner's root
  // and does not start a new one.
  EXPECT_EQ(meta["rootSessionId"], "session-root");
  EXPECT_EQ(meta["sourceTaskId"], "task-parent");
  EXPECT_EQ(meta["isSubagentSession"], true);
  EXPECT_EQ(meta["subagentSystemPromptPatch"], "be brief");
  EXPECT_EQ(meta["subagentTaskContext"], (Json{{"node", "n1"}}));
  EXPECT_EQ(meta["allowedTools"], (Json{"shell", "workflow"}));
  // Only presence is checked, so the wording of a role's purpose can change without breaking the
  // test.
  EXPECT_FALSE(meta["subagentRolePurpose"].get<std::string>().empty());
  EXPECT_FALSE(meta.contains("memberId"));

  const auto& task = record_with_id(store.runtime_tasks, spawn.child_task_id);
  EXPECT_EQ(task.task_type, "subagent");
  EXPECT_EQ(task.status, "pending");
  EXPECT_EQ(task.runtime_mode, "kestrix");
  // The task belongs to the child's own session, not to "session-owner", which the config named as
  // owner.
  EXPECT_EQ(task.owner_session_id, spawn.child_session_id);
  EXPECT_EQ(task.runtime_id, spawn.child_runtime_id);
  EXPECT_EQ(task.parent_runtime_id, "runtime-parent");
  EXPECT_EQ(task.parent_task_id, "task-parent");
  EXPECT_EQ(task.root_task_id, "task-parent");
  EXPECT_EQ(task.aggregation_status, "spawned");
  EXPECT_EQ(task.current_node, "spawn_agents");
  EXPECT_EQ(task.intent, "image_creation");
  EXPECT_EQ(task.goal, "draw a cover");
  const Json& task_meta = *task.metadata;
  EXPECT_EQ(task_meta["systemPromptPatch"], "  be brief \n");  // untrimmed here
  EXPECT_EQ(task_meta["useRealSubagents"], true);
  EXPECT_EQ(task_meta["modelConfig"], (Json{{"modelName", "m1"}}));
  EXPECT_EQ(task_meta["subagentRoleSpec"]["roleId"], "image-director");
  EXPECT_EQ(task_meta["taskContext"], (Json{{"node", "n1"}}));

  // One trace in total: linking the child to its parent writes none of its own.
  ASSERT_EQ(store.runtime_task_traces.size(), 1u);
  const auto& trace = store.runtime_task_traces[0];
  EXPECT_EQ(trace.task_id, spawn.child_task_id);
  EXPECT_EQ(trace.source_task_id, "task-parent");
  EXPECT_EQ(trace.parent_runtime_id, "runtime-parent");
  EXPECT_EQ(trace.node_id, "spawn_agents");
  EXPECT_EQ(trace.event_type, "created");
  EXPECT_EQ(*trace.payload, (Json{{"roleId", "image-director"}, {"runtimeMode", "kestrix"}}));

  // The link is kept on both sides. The child names its parent, and the parent lists the child and
  // switches to "running", yet its update time stays at 5.
  const auto& parent = record_with_id(store.runtime_tasks, std::string("task-parent"));
  EXPECT_EQ(parent.child_task_ids, std::vector<std::string>{spawn.child_task_id});
  EXPECT_EQ(parent.aggregation_status, "running");
  EXPECT_EQ(parent.updated_at, 5);
}

// Tries the fallbacks for a missing or unknown owner and for the context type, each in a fresh
// store and with a parent task id that no record has.
TEST(ChildTasksChildRecords, LineageFallbacksAndContextTypes) {
  struct Case {
    std::optional<std::string> owner;
    std::string mode;
    std::optional<std::string> patch;
    // These are Json and not strings so that a row can expect null.
    Json parent_session, root_session, context_type;
  };
  // Without an owner both session ids are null. An owner id with no stored session is still used
  // as parent, and serves as root as well. "wander" is kept as a context type but "Wander" is not,
  // so case matters; that row and "team" fall back to "chat".
  const Case cases[] = {
      {std::nullopt, "chat", std::nullopt, nullptr, nullptr, "chat"},
      {"session-nowhere", "Wander", "   ", "session-nowhere", "session-nowhere", "chat"},
      {"session-owner", "wander", std::nullopt, "session-owner", "session-root", "wander"},
      {"session-owner", "team", std::nullopt, "session-owner", "session-root", "chat"},
  };
  for (const auto& c : cases) {
    store::AppStore store = child_tasks_store();
    SubAgentConfig config = child_tasks_config("planner");
    config.owner_session_id = c.owner;
    config.runtime_mode = c.mode;
    config.fork_overrides.system_prompt_patch = c.patch;
    const auto spawn = create_child_runtime_records_in_store(store, "task-missing", std::nullopt, config,
                                                             child_tasks_route());
    const Json& meta = *record_with_id(store.chat_sessions, spawn.child_session_id).metadata;
    EXPECT_EQ(meta["parentSessionId"], c.parent_session) << c.mode;
    EXPECT_EQ(meta["rootSessionId"], c.root_session) << c.mode;
    EXPECT_EQ(meta["contextType"], c.context_type) << c.mode;
    // The key is written even without a parent runtime and then holds null, unlike the optional
    // keys below, which are left out.
    EXPECT_EQ(meta["parentRuntimeId"], nullptr);
    EXPECT_FALSE(meta.contains("subagentSystemPromptPatch"));
    EXPECT_FALSE(meta.contains("subagentTaskContext"));
    // Inheriting needs a stored owner session: only then is there metadata to copy "keep" from.
    EXPECT_EQ(meta.contains("keep"), c.owner == "session-owner");
    const auto& task = record_with_id(store.runtime_tasks, spawn.child_task_id);
    // A patch of blanks is left out of the session metadata but stays in the task metadata as
    // three blanks. An unset patch becomes null there.
    EXPECT_EQ((*task.metadata)["systemPromptPatch"], c.patch ? Json(*c.patch) : Json(nullptr));
    // No parent task: the child still names it, and nothing else changed.
    EXPECT_EQ(task.parent_task_id, "task-missing");
    EXPECT_TRUE(record_with_id(store.runtime_tasks, std::string("task-parent")).child_task_ids.empty());
  }
}

// For a child in a team, member and team task have to point back to the runtime task, the session
// and the runtime of that same child.
TEST(ChildTasksTeamRecords, MemberAndTaskStandForTheChild) {
  store::AppStore store = child_tasks_store();
  const std::string team = *ensure_collab_session_for_parent_task(store, "task-parent", "session-owner", "kestrix",
                                                                  child_tasks_route());
  SubAgentConfig reviewer = child_tasks_config("reviewer", team);
  // The first key collides with a lineage key and must lose. The second collides with nothing and
  // must come through unchanged.
  reviewer.fork_overrides.subagent_metadata = Json{{"childTaskId", "spoofed"}, {"origin", "ui"}};
  const auto spawn = create_child_runtime_records_in_store(store, "task-parent", std::nullopt, reviewer,
                                                           child_tasks_route());
  ASSERT_TRUE(spawn.collab_member_id && spawn.collab_task_id);

  const auto& member = record_with_id(store.collab_members, *spawn.collab_member_id);
  EXPECT_EQ(member.session_id, team);
  EXPECT_EQ(member.display_name, "reviewer");
  EXPECT_EQ(member.backend, "vantor-real-subagent");
  EXPECT_EQ(member.status, "working");
  EXPECT_EQ(member.conversation_id, spawn.child_session_id);
  EXPECT_EQ(member.runtime_id, spawn.child_runtime_id);
  EXPECT_EQ(member.allowed_tools, (std::vector<std::string>{"shell", "workflow"}));
  // Both lists come from the tools allowed in the config, so they are equal.
  EXPECT_EQ(member.capabilities, (std::vector<std::string>{"shell", "workflow"}));
  // Member and team task refer to each other: this id names the task, and the task's member_id
  // names the member.
  EXPECT_EQ(member.current_task_id, spawn.collab_task_id);
  EXPECT_TRUE(member.last_seen_at && member.last_activity_at);
  EXPECT_EQ((*member.metadata)["childTaskId"], spawn.child_task_id);  // lineage wins
  EXPECT_EQ((*member.metadata)["origin"], "ui");

  const auto& task = record_with_id(store.collab_tasks, *spawn.collab_task_id);
  EXPECT_EQ(task.member_id, *spawn.collab_member_id);
  EXPECT_EQ(task.title, "reviewer: draw a cover");
  EXPECT_EQ(task.status, "running");
  EXPECT_EQ(task.task_type, "subagent");
  EXPECT_EQ(task.runtime_task_id, spawn.child_task_id);
  EXPECT_EQ(task.priority, 1);
  EXPECT_EQ((*task.metadata)["childSessionId"], spawn.child_session_id);

  // The member holds the session as its conversation, and the session's metadata holds the member
  // under two keys, so a reader can go either way.
  const Json& meta = *record_with_id(store.chat_sessions, spawn.child_session_id).metadata;
  EXPECT_EQ(meta["memberId"], *spawn.collab_member_id);
  EXPECT_EQ(meta["collabMemberId"], *spawn.collab_member_id);

  // The team task's priority depends on the role. "reviewer" got 1 above and "review_agent" gets
  // 0, although the names look alike.
  const auto other = create_child_runtime_records_in_store(store, "task-parent", std::nullopt,
                                                           child_tasks_config("review_agent", team),
                                                           child_tasks_route());
  EXPECT_EQ(record_with_id(store.collab_tasks, *other.collab_task_id).priority, 0);
}

// An unknown team must not cost the child its run: session, task and parent link are still made
// and just the team ids are missing.
TEST(ChildTasksTeamRecords, TeamFailureLeavesTheChildWithoutTeamIds) {
  store::AppStore store = child_tasks_store();
  const auto spawn = create_child_runtime_records_in_store(store, "task-parent", std::nullopt,
                                                           child_tasks_config("planner", "collab-session-gone"),
                                                           child_tasks_route());
  EXPECT_FALSE(spawn.collab_member_id || spawn.collab_task_id);
  EXPECT_TRUE(store.collab_members.empty());
  EXPECT_FALSE(record_with_id(store.chat_sessions, spawn.child_session_id).metadata->contains("memberId"));
  EXPECT_EQ(record_with_id(store.runtime_tasks, std::string("task-parent")).child_task_ids.size(), 1u);

  // Filled in order: task, session, runtime and role id, then the two team ids, unset. Calling the
  // inner function directly shows the error that the spawn above does not pass on.
  SubAgentSpawnResult direct{"task-x", "session-x", "runtime-x", "planner", std::nullopt, std::nullopt};
  auto outcome = ensure_collab_records_for_child_runtime(store, child_tasks_config("planner", "collab-session-gone"),
                                                         direct, child_tasks_route());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), "协作会话不存在");
}

// Children of one group are spawned back to back, often within one millisecond: each
// must still get its own session, task and runtime id, and the parent lists each once.
TEST(ChildTasksIds, ChildrenInOneMillisecondStayApart) {
  store::AppStore store = child_tasks_store();
  const std::string team = *ensure_collab_session_for_parent_task(store, "task-parent", std::nullopt, "chat",
                                                                  child_tasks_route());
  // Pinned only after the team session exists, so just the ids made for the children fall on this
  // time.
  ScopedClockPin pin(1'700'000'000'000);
  // Ids left by an earlier run of the program sit on the pinned millisecond too.
  store.chat_sessions.emplace_back();
  store.chat_sessions.back().id = "session-1700000000000";
  // This id stands only in the parent's list; no task record has it. Looking through the stored
  // tasks alone would not reveal that it is taken.
  store.runtime_tasks[0].child_task_ids.push_back("task-1700000000000");

  std::vector<SubAgentSpawnResult> spawns;
  // The roles differ so that the loop below can tell whether a session got the metadata of its own
  // child.
  for (const char* role : {"researcher", "image-director", "copywriter"}) {
    spawns.push_back(create_child_runtime_records_in_store(store, "task-parent", std::nullopt,
                                                           child_tasks_config(role, team), child_tasks_route()));
  }
  std::set<std::string> tasks, sessions, runtimes, members;
  for (const auto& spawn : spawns) {
    // The prefix holds the first eleven of the thirteen digits and leaves the rest open, so an id
    // moved on to 1700000000001 passes while the taken one is ruled out by the next check.
    EXPECT_TRUE(spawn.child_task_id.starts_with("task-17000000000"));
    EXPECT_NE(spawn.child_task_id, "task-1700000000000");
    EXPECT_NE(spawn.child_session_id, "session-1700000000000");
    tasks.insert(spawn.child_task_id);
    sessions.insert(spawn.child_session_id);
    runtimes.insert(spawn.child_runtime_id);
    // Two children without a member id would both add an empty string, and the set would then end
    // up with fewer than three entries.
    members.insert(spawn.collab_member_id.value_or(""));
    // Each child's records point at its own session and runtime.
    const auto& task = record_with_id(store.runtime_tasks, spawn.child_task_id);
    EXPECT_EQ(task.owner_session_id, spawn.child_session_id);
    EXPECT_EQ(task.runtime_id, spawn.child_runtime_id);
    EXPECT_EQ((*record_with_id(store.chat_sessions, spawn.child_session_id).metadata)["roleId"], spawn.role_id);
  }
  EXPECT_EQ(tasks.size(), 3u);
  EXPECT_EQ(sessions.size(), 3u);
  EXPECT_EQ(runtimes.size(), 3u);
  EXPECT_EQ(members.size(), 3u);
  const auto& listed = record_with_id(store.runtime_tasks, std::string("task-parent")).child_task_ids;
  // Equal sizes mean that no id is listed twice. The total of four is the leftover id plus the
  // three children.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
  EXPECT_EQ(listed.size(), 4u);
}

}  // namespace
}  // namespace vantor::runtime::subagents::spawner
