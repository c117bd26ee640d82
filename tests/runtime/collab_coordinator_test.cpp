/*
 * Checks, directly on an in-memory store, how a session gets its coordinator and how its records
 * are gathered into a snapshot. `CoordinatorTestTeam` owns a store with one session and adds
 * members by role through the real functions. The tests then edit the store's lists by hand to
 * reach states such as a foreign coordinator or records out of order. After a call they compare
 * both the returned values and the store, since a snapshot must leave the store as it was.
 */
#include "runtime/collab_runtime/coordinator.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {
namespace {

using runtime_records::CollabMailboxMessageRecord;
using runtime_records::CollabProgressReportRecord;
using runtime_records::CollabTaskRecord;

// Every team has its own store, whose only session is the one made here, so tests may reach it as
// `collab_sessions[0]`.
struct CoordinatorTestTeam {
  store::AppStore store;
  std::string session_id;
  CoordinatorTestTeam() { session_id = create_collab_session(store, {}).id; }
  std::string add(std::string_view role_id) {
    auto member = add_collab_member(store, Json{{"sessionId", session_id}, {"roleId", std::string(role_id)}});
    // An `ASSERT_` macro returns without a value and so cannot be used in a function that returns
    // a string. A failed add is recorded here and gives an empty id.
    EXPECT_TRUE(member) << member.error();
    return member ? member->id : std::string();
  }
};

TEST(CollabCoordinatorEnsure, CreatesTheDirectorOnceThenKeepsIt) {
  CoordinatorTestTeam team;
  team.add("writer");
  auto first = ensure_collab_session_coordinator(team.store, team.session_id);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->created);
  const auto& lead = first->coordinator;
  EXPECT_EQ(lead.display_name, "总监");
  EXPECT_EQ(lead.role_id, "leader");
  EXPECT_EQ(lead.source_kind, "team_coordinator");
  EXPECT_EQ(lead.capabilities,
            (std::vector<std::string>{"coordination", "task_dispatch", "progress_reporting", "user_entry"}));
  EXPECT_EQ((*lead.metadata)["systemRole"], "team_director");
  EXPECT_EQ((*lead.metadata)["pinnedFirst"], true);
  EXPECT_EQ((*lead.metadata)["userEntry"], true);
  EXPECT_EQ((*lead.metadata)["agentCard"]["role"], "leader");
  EXPECT_EQ(first->session.coordinator_member_id, lead.id);
  // The session handed back must equal the stored one, so the new coordinator id has to be written
  // to the store as well.
  EXPECT_EQ(team.store.collab_sessions[0], first->session);

  // The director was added after the writer, so it is the last member. Its changed status must not
  // lead to a second director.
  team.store.collab_members.back().status = "running";
  auto second = ensure_collab_session_coordinator(team.store, team.session_id);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->coordinator.id, lead.id);
  EXPECT_EQ(team.store.collab_members.size(), 2u);
  EXPECT_EQ(ensure_collab_session_coordinator(team.store, "nope").error().message(), "协作会话不存在");
}

TEST(CollabCoordinatorEnsure, KeepsAValidCoordinatorElsePromotesTheFirstLeaderInStoreOrder) {
  CoordinatorTestTeam team;
  team.add("writer");
  const std::string capital_leader = team.add("Leader");
  team.add(" coordinator ");
  team.add("lead");
  // The writer is named coordinator although two leader roles exist: a member of this session is
  // kept whatever its role.
  team.store.collab_sessions[0].coordinator_member_id = team.store.collab_members[0].id;
  auto kept = ensure_collab_session_coordinator(team.store, team.session_id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->coordinator.id, team.store.collab_members[0].id);
  EXPECT_FALSE(kept->created);

  // Naming a member of another session counts as no coordinator.
  CoordinatorTestTeam other;
  const std::string stranger = other.add("writer");
  // The stranger's record is now in this store but still carries the other session's id. Finding
  // the id is therefore not enough; the member's session has to match too.
  team.store.collab_members.push_back(other.store.collab_members[0]);
  team.store.collab_sessions[0].coordinator_member_id = stranger;
  auto promoted = ensure_collab_session_coordinator(team.store, team.session_id);
  ASSERT_TRUE(promoted);
  EXPECT_FALSE(promoted->created);
  // "Leader" was added before " coordinator " and wins by position, which also shows that the case
  // of the role is ignored.
  EXPECT_EQ(promoted->coordinator.id, capital_leader);
  EXPECT_EQ(team.store.collab_sessions[0].coordinator_member_id, capital_leader);
  // Four added members plus the stranger make five, so promotion added no one.
  EXPECT_EQ(team.store.collab_members.size(), 5u);

  // "lead" is not a coordinator word.
  CoordinatorTestTeam leadless;
  leadless.add("lead");
  auto created = ensure_collab_session_coordinator(leadless.store, leadless.session_id);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->created);
}

TEST(CollabCoordinatorSnapshot, CollectsTheSessionsRecordsInOrder) {
  CoordinatorTestTeam team;
  EXPECT_FALSE(collab_session_snapshot(team.store, "nope"));
  auto empty = collab_session_snapshot(team.store, team.session_id);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->session, team.store.collab_sessions[0]);
  // A session without records gives a snapshot with empty lists, whereas an unknown session gives
  // none at all.
  EXPECT_TRUE(empty->members.empty() && empty->tasks.empty() && empty->mailbox.empty() && empty->reports.empty());

  const auto task = [&](std::string id, std::int64_t priority, std::int64_t created, std::string session) {
    CollabTaskRecord record;
    record.id = std::move(id);
    record.session_id = std::move(session);
    record.priority = priority;
    record.created_at = created;
    team.store.collab_tasks.push_back(record);
  };
  task("low", 2, 1, team.session_id);
  task("new5", 5, 20, team.session_id);
  // Has the highest priority of all, so it would come first if tasks were not filtered by session.
  task("foreign", 9, 1, "other");
  task("old5", 5, 10, team.session_id);
  // Creation times are shuffled, so insertion order cannot pass for sorted order.
  for (std::int64_t created : {5, 1, 9, 3, 7, 2, 8, 4, 6, 10}) {
    CollabMailboxMessageRecord message;
    message.id = "msg" + std::to_string(created);
    message.session_id = team.session_id;
    message.created_at = created;
    team.store.collab_mailbox_messages.push_back(message);
    CollabProgressReportRecord report;
    report.id = "rep" + std::to_string(created);
    report.session_id = team.session_id;
    report.created_at = created;
    team.store.collab_progress_reports.push_back(report);
  }
  const auto tasks_before = team.store.collab_tasks;

  // The 3 limits the mailbox, while the 0 for reports still returns all ten.
  auto snapshot = collab_session_snapshot(team.store, team.session_id, 3, 0);
  ASSERT_TRUE(snapshot);
  std::vector<std::string> task_ids;
  for (const auto& record : snapshot->tasks) task_ids.push_back(record.id);
  // Higher priority comes first, and the older task first among equals: the two with priority 5
  // are ordered by 10 and 20, and priority 2 comes last although it is the oldest.
  ASSERT_EQ(task_ids, (std::vector<std::string>{"old5", "new5", "low"}));
  EXPECT_EQ(snapshot->tasks[0].status, "todo");
  std::vector<std::string> message_ids;
  for (const auto& message : snapshot->mailbox) message_ids.push_back(message.id);
  // The newest three are kept but listed oldest first. Sorted as text, "msg10" would come before
  // "msg8", so the order has to come from `created_at`.
  EXPECT_EQ(message_ids, (std::vector<std::string>{"msg8", "msg9", "msg10"}));
  ASSERT_EQ(snapshot->reports.size(), 10u);
  EXPECT_EQ(snapshot->reports.front().id, "rep1");
  EXPECT_EQ(collab_session_snapshot(team.store, team.session_id)->mailbox.size(), 10u);
  // Defaults are filled in on the copies only.
  EXPECT_EQ(team.store.collab_tasks, tasks_before);
}

}  // namespace
}  // namespace vantor::runtime::collab_runtime
