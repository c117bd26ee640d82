#include "runtime/subagents/team_tools.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "record_io/request.h"
#include "runtime/collab_runtime.h"
#include "runtime/collab_runtime/coordinator.h"
#include "runtime/collab_runtime/mailbox.h"
#include "runtime/collab_runtime/member_matching.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/reports.h"
#include "runtime/collab_runtime/request_reading.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/tasks.h"
#include "runtime/subagents/team_task_board.h"
#include "runtime_records/collab.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::team_tools {
namespace {

// The arguments of the actions that read a session's lists or tidy its mailbox, and of a
// board move, read once where the action is entered: a key the action does not take is
// passed over, and a value of another kind is absent. Texts are trimmed and
// a blank one counts as none.
using SessionArgs = record_io::SessionIdRequest;

struct SessionListArgs {
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  std::optional<std::string> task_id;
  std::optional<std::size_t> limit;
};

struct MailboxCleanupArgs {
  std::optional<std::string> session_id;
  std::optional<std::size_t> keep_latest_read;
};

struct TaskMoveArgs {
  std::optional<std::string> task_id;
  std::optional<std::string> status;
};

}  // namespace
}  // namespace vantor::runtime::subagents::team_tools

namespace vantor {

namespace team_tool_args = runtime::subagents::team_tools;

VANTOR_RECORD(team_tool_args::SessionListArgs, "TeamToolSessionListArgs",
    optional("sessionId", &R::session_id), optional("memberId", &R::member_id),
    optional("taskId", &R::task_id), optional("limit", &R::limit));

VANTOR_RECORD(team_tool_args::MailboxCleanupArgs, "TeamToolMailboxCleanupArgs",
    optional("sessionId", &R::session_id), optional("keepLatestRead", &R::keep_latest_read));

VANTOR_RECORD(team_tool_args::TaskMoveArgs, "TeamToolTaskMoveArgs",
    optional("taskId", &R::task_id), optional("status", &R::status));

}  // namespace vantor

namespace vantor::runtime::subagents::team_tools {
namespace {

constexpr std::string_view kMissingSessionId = "缺少 sessionId";
constexpr std::string_view kUnsupportedAction = "unsupported team tool action: ";
constexpr std::string_view kBlockerNotObject = "blocker payload must be an object";
constexpr std::string_view kDefaultBlocker = "任务被阻塞";
// A session read through "team.session.get" shows at most the newest this many mailbox
// messages and reports.
constexpr std::size_t kSnapshotLimit = 100;
// Read messages a mailbox cleanup keeps unless the caller names another count.
constexpr std::size_t kDefaultKeepLatestRead = 500;

template <class Record>
Result<Json> record_answer(Result<Record> record) {
  if (!record) return fail(std::move(record.error()));
  return write_record_value(*record);
}

template <class Record>
Json list_answer(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const auto& record : records) list.push_back(write_record_value(record));
  return list;
}

// The action's arguments as read, their texts settled.
template <class Args, class Settle>
Result<Args> read_args(const Json& arguments, Settle settle) {
  return collab_runtime::read_settled_request<Args>(arguments, settle);
}

// The session the arguments name, else "缺少 sessionId".
template <class Args>
Result<std::string> named_session(const Result<Args>& args) {
  if (!args) return fail(args.error());
  if (!args->session_id) return fail(std::string(kMissingSessionId));
  return *args->session_id;
}

Result<std::string> session_of(const Json& arguments) {
  return named_session(
      read_args<SessionArgs>(arguments, [](SessionArgs& a) { collab_runtime::settle_request_texts({&a.session_id}); }));
}

Result<SessionListArgs> session_list_args(const Json& arguments) {
  return read_args<SessionListArgs>(arguments, [](SessionListArgs& a) {
    collab_runtime::settle_request_texts({&a.session_id, &a.member_id, &a.task_id});
  });
}

// The blocker report: the caller's report, with a blocked status, the blocker report
// type, the blocker (else the summary, else a default) as summary and as the one blocker
// wherever the caller sent no such key.
Result<collab_runtime::CollabReportRequest> blocker_report(const Json& payload) {
  if (!payload.is_object()) return fail(std::string(kBlockerNotObject));
  auto request = collab_runtime::read_collab_blocker_request(payload);
  if (!request) return fail(std::move(request.error()));
  collab_runtime::CollabReportRequest report = std::move(request->report);
  const std::string blocker = request->blocker.value_or(report.summary.value_or(std::string(kDefaultBlocker)));
  if (!request->status_sent) report.status = "blocked";
  if (!request->report_type_sent) report.report_type = "blocker";
  if (!request->summary_sent) report.summary = blocker;
  if (!request->blockers_sent) report.blockers = {blocker};
  return report;
}

// Every session of the store, whoever owns it, most recently changed first; sessions
// changed at the same moment keep their store order.
Json session_list_answer(const store::AppStore& store) {
  std::vector<runtime_records::CollabSessionRecord> sessions = store.collab_sessions;
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return list_answer(sessions);
}

// A new session with its coordinator in place; the answer is the session as the
// coordinator step left it. When that step fails the new session stays in the store.
Result<Json> session_create_answer(store::AppStore& store, const Json& payload) {
  auto request = collab_runtime::read_collab_session_request(payload);
  if (!request) return fail(std::move(request.error()));
  const auto session = collab_runtime::create_collab_session(store, *request);
  auto coordinated = collab_runtime::ensure_collab_session_coordinator(store, session.id);
  if (!coordinated) return fail(std::move(coordinated.error()));
  return write_record_value(coordinated->session);
}

}  // namespace

std::vector<TeamToolDescriptor> team_tool_descriptors() {
  return {
      {"team.session.create", "Create a Dezavevav collaboration project for internal runtime members.", true},
      {"team.session.get", "Read one collaboration session snapshot.", false},
      {"team.session.list", "List collaboration sessions.", false},
      {"team.members.list", "List members in one collaboration session.", false},
      {"team.member.spawn", "Register a new internal runtime collaboration member.", true},
      {"team.member.match", "Rank internal runtime collaboration members for a task.", false},
      {"team.member.rename", "Rename or retitle one internal runtime collaboration member.", true},
      {"team.member.shutdown", "Mark one internal runtime collaboration member offline or suspended.", true},
      {"team.message.send", "Send a durable mailbox message.", true},
      {"team.task.create", "Create a structured team task.", true},
      {"team.task.update", "Update a structured team task.", true},
      {"team.task.list", "List team tasks for one collaboration session.", false},
      {"team.report.submit", "Submit a member progress report.", true},
      {"team.report.request", "Request a progress report through mailbox.", true},
      {"team.artifact.attach", "Attach artifact metadata to a team task.", true},
      {"team.blocker.raise", "Raise a blocker report for a team task.", true},
  };
}

Json team_tool_descriptor_value(const TeamToolDescriptor& descriptor) {
  return Json{{"name", descriptor.name}, {"description", descriptor.description}, {"mutating", descriptor.mutating}};
}

Json team_tool_descriptors_value() {
  Json list = Json::array();
  for (const auto& descriptor : team_tool_descriptors()) list.push_back(team_tool_descriptor_value(descriptor));
  return list;
}

std::optional<Result<Json>> read_team_tool(const store::AppStore& store, std::string_view action, const Json& payload) {
  if (action == "team.session.get") {
    const auto session_id = session_of(payload);
    if (!session_id) return fail(session_id.error());
    const auto snapshot = collab_runtime::collab_session_snapshot(store, *session_id, kSnapshotLimit, kSnapshotLimit);
    if (!snapshot) return Json(nullptr);
    return write_record_value(*snapshot);
  }
  if (action == "team.session.list") {
    return session_list_answer(store);
  }
  if (action == "team.members.list") {
    const auto session_id = session_of(payload);
    if (!session_id) return fail(session_id.error());
    return list_answer(collab_runtime::list_collab_members(store, *session_id));
  }
  if (action == "team.member.match") {
    auto request = collab_runtime::read_collab_member_match_request(payload);
    if (!request) return fail(std::move(request.error()));
    return collab_runtime::match_collab_members_for_task(store, *request);
  }
  if (action == "team.task.list") {
    const auto session_id = session_of(payload);
    if (!session_id) return fail(session_id.error());
    return list_answer(collab_runtime::list_collab_tasks(store, *session_id));
  }
  if (action == "team.message.read") {
    // A member polling a mailbox with nothing new in it changes nothing.
    auto request = collab_runtime::read_collab_mailbox_read_request(payload);
    if (!request) return fail(std::move(request.error()));
    auto read = collab_runtime::preview_collab_mailbox_read(store, *request);
    if (!read) return fail(std::move(read.error()));
    if (read->marks_read) return std::nullopt;
    return list_answer(read->messages);
  }
  if (action == "team.message.history") {
    const auto args = session_list_args(payload);
    const auto session_id = named_session(args);
    if (!session_id) return fail(session_id.error());
    return list_answer(
        collab_runtime::list_collab_messages(store, *session_id, args->member_id, args->task_id, false, args->limit));
  }
  if (action == "team.report.list") {
    const auto args = session_list_args(payload);
    const auto session_id = named_session(args);
    if (!session_id) return fail(session_id.error());
    return list_answer(collab_runtime::list_collab_reports(store, *session_id, args->task_id, args->member_id, args->limit));
  }
  return std::nullopt;
}

Result<Json> execute_team_tool(store::AppStore& store, std::string_view action, const Json& payload) {
  if (auto read = read_team_tool(store, action, payload)) return std::move(*read);
  if (action == "team.session.create") return session_create_answer(store, payload);
  if (action == "team.member.spawn") {
    auto request = collab_runtime::read_collab_member_add_request(payload);
    if (!request) return fail(std::move(request.error()));
    return record_answer(collab_runtime::add_collab_member(store, *request));
  }
  if (action == "team.member.rename") {
    auto request = collab_runtime::read_collab_member_rename_request(payload);
    if (!request) return fail(std::move(request.error()));
    return record_answer(collab_runtime::rename_collab_member(store, *request));
  }
  if (action == "team.member.shutdown") {
    auto request = collab_runtime::read_collab_member_shutdown_request(payload);
    if (!request) return fail(std::move(request.error()));
    return record_answer(collab_runtime::shutdown_collab_member(store, *request));
  }
  if (action == "team.message.send") {
    auto request = collab_runtime::read_collab_message_request(payload);
    if (!request) return fail(std::move(request.error()));
    return record_answer(collab_runtime::post_collab_message(store, *request));
  }
  if (action == "team.message.read") {
    auto request = collab_runtime::read_collab_mailbox_read_request(payload);
    if (!request) return fail(std::move(request.error()));
    auto messages = collab_runtime::read_collab_mailbox(store, *request);
    if (!messages) return fail(std::move(messages.error()));
    return list_answer(*messages);
  }
  if (action == "team.mailbox.cleanup") {
    const auto args = read_args<MailboxCleanupArgs>(
        payload, [](MailboxCleanupArgs& a) { collab_runtime::settle_request_texts({&a.session_id}); });
    const auto session_id = named_session(args);
    if (!session_id) return fail(session_id.error());
    const std::size_t keep = args->keep_latest_read.value_or(kDefaultKeepLatestRead);
    return Json{{"removed", collab_runtime::cleanup_collab_mailbox(store, *session_id, keep)}};
  }
  if (action == "team.task.create") {
    auto request = collab_runtime::read_collab_task_create_request(payload);
    if (!request) return fail(std::move(request.error()));
    return record_answer(collab_runtime::create_collab_task(store, *request));
  }
  if (action == "team.task.update") {
    auto request = collab_runtime::read_collab_task_update_request(payload);
    if (!request) return fail(std::move(request.error()));
    return record_answer(collab_runtime::update_collab_task(store, *request));
  }
  if (action == "team.task.move") {
    const auto args = read_args<TaskMoveArgs>(
        payload, [](TaskMoveArgs& a) { collab_runtime::settle_request_texts({&a.task_id, &a.status}); });
    if (!args) return fail(args.error());
    if (!args->task_id) return fail("缺少 taskId");
    if (!args->status) return fail("缺少 status");
    return record_answer(team_task_board::team_task_move(store, *args->task_id, *args->status));
  }
  if (action == "team.report.request") return record_answer(collab_runtime::request_collab_report(store, payload));
  if (action == "team.report.submit") {
    auto request = collab_runtime::read_collab_report_request(payload);
    if (!request) return fail(std::move(request.error()));
    return record_answer(collab_runtime::submit_collab_report(store, *request));
  }
  if (action == "team.artifact.attach") {
    auto request = collab_runtime::read_collab_artifact_request(payload);
    if (!request) return fail(std::move(request.error()));
    return record_answer(collab_runtime::attach_collab_artifact(store, *request));
  }
  if (action == "team.blocker.raise") {
    auto report = blocker_report(payload);
    if (!report) return fail(std::move(report.error()));
    return record_answer(collab_runtime::submit_collab_report(store, *report));
  }
  return fail(std::string(kUnsupportedAction) + std::string(action));
}

}  // namespace vantor::runtime::subagents::team_tools
