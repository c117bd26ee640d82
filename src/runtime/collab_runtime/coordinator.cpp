/*
 * Settles who coordinates a session and copies one session out of the store. The coordinator is
 * sought in a fixed order: the member the session names, then a member with a leading role, then a
 * member added for the purpose. The last two ways end in the same step, which writes the choice
 * into the session, while the first changes nothing. The snapshot only reads, and its mailbox and
 * reports share one helper that sorts by time and cuts to a limit.
 */
#include "runtime/collab_runtime/coordinator.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabSessionRecord;
using runtime_records::CollabSessionSnapshot;

namespace {

// The whole role must match after trimming and lowering: " Leader " counts, "team leader" does
// not.
bool is_coordinator_role(std::string_view role_id) {
  const std::string role = ascii_lower(trim_text(role_id));
  return role == "coordinator" || role == "director" || role == "leader";
}

// The role "leader" is one that `is_coordinator_role` accepts. Should the appointment fail after
// this member was stored with that role, the next call finds it by role and does not add a second
// one.
Json coordinator_member_payload(std::string_view session_id) {
  return Json{{"sessionId", std::string(session_id)},
              {"displayName", "总监"},
              {"roleId", "leader"},
              {"sourceKind", "team_coordinator"},
              {"backend", "vantor-runtime"},
              {"adapterKind", "internal"},
              {"status", "idle"},
              {"capabilities", Json::array({"coordination", "task_dispatch", "progress_reporting", "user_entry"})},
              {"metadata", Json{{"systemRole", "team_director"}, {"pinnedFirst", true}, {"userEntry", true}}}};
}

Result<CollabCoordinatorResult> appoint(store::AppStore& store, std::string_view session_id,
                                        const CollabMemberRecord& member, bool created) {
  // The session in the answer is the one this step returns, so it already names the coordinator;
  // `member` is passed on as the caller gave it.
  auto session = set_collab_session_coordinator(store, CollabCoordinatorRequest{std::string(session_id), member.id});
  if (!session) return fail(session.error());
  return CollabCoordinatorResult{std::move(*session), member, created};
}

// Copies of the records of the session, oldest first (stable), keeping the newest
// `limit` when one above 0 is given.
template <class Record>
std::vector<Record> newest_of_session(const std::vector<Record>& records, std::string_view session_id,
                                      std::optional<std::size_t> limit) {
  std::vector<Record> selected;
  for (const Record& record : records) {
    if (record.session_id == session_id) selected.push_back(record);
  }
  // Sorting comes before the cut because the cut drops from the front. Records created at 10, 30
  // and 20 with a limit of 2 become 10, 20, 30 and then 20, 30.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Record& a, const Record& b) { return a.created_at < b.created_at; });
  if (limit && *limit > 0 && selected.size() > *limit) {
    selected.erase(selected.begin(), selected.end() - static_cast<std::ptrdiff_t>(*limit));
  }
  return selected;
}

}  // namespace

Result<CollabCoordinatorResult> ensure_collab_session_coordinator(store::AppStore& store, std::string_view session_id) {
  const CollabSessionRecord* session = find_collab_session(store, session_id);
  if (session == nullptr) return fail("协作会话不存在");
  const auto member_of_session = [&](const CollabMemberRecord& member) { return member.session_id == session_id; };

  // A named id that matches no member of this session is not an error: the search goes on and a
  // new choice replaces it.
  if (session->coordinator_member_id) {
    auto current = std::find_if(store.collab_members.begin(), store.collab_members.end(), [&](const auto& member) {
      return member.id == *session->coordinator_member_id && member_of_session(member);
    });
    if (current != store.collab_members.end()) return CollabCoordinatorResult{*session, *current, false};
  }
  auto leader = std::find_if(store.collab_members.begin(), store.collab_members.end(), [&](const auto& member) {
    return member_of_session(member) && is_coordinator_role(member.role_id);
  });
  // The member is copied first, since the appointment changes the store that `leader` points into.
  if (leader != store.collab_members.end()) return appoint(store, session_id, CollabMemberRecord(*leader), false);

  auto added = add_collab_member(store, coordinator_member_payload(session_id));
  if (!added) return fail(added.error());
  return appoint(store, session_id, *added, true);
}

std::optional<CollabSessionSnapshot> collab_session_snapshot(const store::AppStore& store, std::string_view session_id,
                                                             std::optional<std::size_t> mailbox_limit,
                                                             std::optional<std::size_t> report_limit) {
  // An unknown session gives no snapshot, which keeps it apart from a session that merely has no
  // records.
  const CollabSessionRecord* session = find_collab_session(store, session_id);
  if (session == nullptr) return std::nullopt;
  CollabSessionSnapshot snapshot;
  snapshot.session = *session;
  snapshot.members = list_collab_members(store, session_id);
  snapshot.tasks = list_collab_tasks(store, session_id);
  // The two limits are independent and touch just these lists; members and tasks are taken as
  // their listings give them.
  snapshot.mailbox = newest_of_session(store.collab_mailbox_messages, session_id, mailbox_limit);
  snapshot.reports = newest_of_session(store.collab_progress_reports, session_id, report_limit);
  return snapshot;
}

}  // namespace vantor::runtime::collab_runtime
