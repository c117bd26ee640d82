#include "commands/runtime_collab/runtime_collab.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "commands/runtime_collab/frame.h"
#include "commands/runtime_collab/requests.h"
#include "mcp/team_server/calls.h"
#include "mcp/team_server/contracts.h"
#include "persistence/store_access.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/coordinator.h"
#include "runtime/collab_runtime/mailbox.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/reports.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/subagents/team_tools.h"
#include "runtime/subagents/wake_runtime.h"
#include "store/app_store.h"

namespace vantor::commands::runtime_collab {

namespace {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabSessionRecord;

template <class Records>
Json records_array(const Records& records) {
  Json answer = Json::array();
  for (const auto& record : records) answer.push_back(write_record_value(record));
  return answer;
}

// A new session is a team when it says so in its runtime mode or comes from the team
// workbench; a team gets its coordinator at once.
bool is_team_session(const CollabSessionRecord& session) {
  return ascii_lower(trim_text(session.runtime_mode)) == "team" ||
         ascii_lower(trim_text(session.source)) == "team-workbench";
}

// A session change names the chat session that owns the team, when there is one.
void emit_session_changed(const state::AppHandle& app, const CollabSessionRecord& session, Json session_value) {
  std::optional<std::string_view> owner;
  if (session.owner_session_id) owner = *session.owner_session_id;
  emit_collab_change(app, kSessionChangedEvent, collab_change_payload(session.id, "session", std::move(session_value)),
                     owner);
}

Result<Json> answer_session_change(const state::AppHandle& app, const Result<CollabSessionRecord>& session) {
  if (!session) return fail(session.error());
  Json value = write_record_value(*session);
  emit_session_changed(app, *session, value);
  return value;
}

// The session a request names, else "缺少 sessionId".
template <class Request>
Result<std::string> named_session(const Result<Request>& request) {
  if (!request) return fail(request.error());
  if (!request->session_id) return fail("缺少 sessionId");
  return *request->session_id;
}

Result<std::string> requested_session_id(const Json& payload) { return named_session(read_team_request<SessionIdRequest>(payload)); }

}  // namespace

Result<Json> create_session_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  struct Created {
    CollabSessionRecord session;
    std::optional<CollabMemberRecord> coordinator;
  };
  auto request = runtime::collab_runtime::read_collab_session_request(payload);
  if (!request) return fail(std::move(request.error()));
  auto created = saved_collab_store_change(state, [&](store::AppStore& store) -> Result<Created> {
    CollabSessionRecord session = runtime::collab_runtime::create_collab_session(store, *request);
    if (!is_team_session(session)) return Created{std::move(session), std::nullopt};
    auto ensured = runtime::collab_runtime::ensure_collab_session_coordinator(store, session.id);
    if (!ensured) return fail(std::move(ensured.error()));
    Created answer{std::move(ensured->session), std::nullopt};
    if (ensured->created) answer.coordinator = std::move(ensured->coordinator);
    return answer;
  });
  if (!created) return fail(std::move(created.error()));
  if (created->coordinator) {
    const CollabMemberRecord& member = *created->coordinator;
    emit_collab_change(app, kMemberChangedEvent,
                       collab_change_payload(member.session_id, "member", write_record_value(member)));
  }
  Json value = write_record_value(created->session);
  emit_session_changed(app, created->session, value);
  return value;
}

Result<Json> session_snapshot_value(const state::AppHandle&, AppState& state, const Json& payload) {
  auto request = read_team_request<SessionSnapshotRequest>(payload);
  auto session_id = named_session(request);
  if (!session_id) return fail(std::move(session_id.error()));
  const auto mailbox_limit = runtime::collab_runtime::positive_limit(request->mailbox_limit);
  const auto report_limit = runtime::collab_runtime::positive_limit(request->report_limit);
  return persistence::with_store(state, [&](const store::AppStore& store) -> Result<Json> {
    auto snapshot = runtime::collab_runtime::collab_session_snapshot(store, *session_id, mailbox_limit, report_limit);
    if (!snapshot) return fail("协作会话不存在");
    return write_record_value(*snapshot);
  });
}

Result<Json> set_session_coordinator_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_collab_coordinator_request(payload);
  if (!request) return fail(std::move(request.error()));
  return answer_session_change(app, saved_collab_store_change(state, [&](store::AppStore& store) {
                                 return runtime::collab_runtime::set_collab_session_coordinator(store, *request);
                               }));
}

Result<Json> update_session_status_value(const state::AppHandle& app, AppState& state, const Json& payload,
                                         std::string_view status) {
  auto session_id = requested_session_id(payload);
  if (!session_id) return fail(std::move(session_id.error()));
  return answer_session_change(app, saved_collab_store_change(state, [&](store::AppStore& store) {
                                 return runtime::collab_runtime::update_collab_session_status(store, *session_id, status);
                               }));
}

Result<Json> add_member_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_collab_member_add_request(payload);
  if (!request) return fail(std::move(request.error()));
  return run_record_change(app, state, kMemberChangedEvent, "member",
                           [&](store::AppStore& store) { return runtime::collab_runtime::add_collab_member(store, *request); });
}

Result<Json> list_members_value(const state::AppHandle&, AppState& state, const Json& payload) {
  auto session_id = requested_session_id(payload);
  if (!session_id) return fail(std::move(session_id.error()));
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return records_array(runtime::collab_runtime::list_collab_members(store, *session_id));
  });
}

Result<Json> rename_member_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_collab_member_rename_request(payload);
  if (!request) return fail(std::move(request.error()));
  return run_record_change(app, state, kMemberChangedEvent, "member", [&](store::AppStore& store) {
    return runtime::collab_runtime::rename_collab_member(store, *request);
  });
}

Result<Json> shutdown_member_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_collab_member_shutdown_request(payload);
  if (!request) return fail(std::move(request.error()));
  return run_record_change(app, state, kMemberChangedEvent, "member", [&](store::AppStore& store) {
    return runtime::collab_runtime::shutdown_collab_member(store, *request);
  });
}

Result<Json> post_message_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_collab_message_request(payload);
  if (!request) return fail(std::move(request.error()));
  return run_record_change(app, state, kMessageDeliveredEvent, "message", [&](store::AppStore& store) {
    return runtime::collab_runtime::post_collab_message(store, *request);
  });
}

Result<Json> list_messages_value(const state::AppHandle&, AppState& state, const Json& payload) {
  auto request = read_team_request<MessageListRequest>(payload);
  auto session_id = named_session(request);
  if (!session_id) return fail(std::move(session_id.error()));
  const auto limit = runtime::collab_runtime::positive_limit(request->limit);
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return records_array(runtime::collab_runtime::list_collab_messages(store, *session_id, request->member_id,
                                                                       request->task_id, request->unread_only, limit));
  });
}

Result<Json> request_report_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  return run_record_change(app, state, kMessageDeliveredEvent, "message",
                           [&](store::AppStore& store) { return runtime::collab_runtime::request_collab_report(store, payload); });
}

Result<Json> submit_report_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_collab_report_request(payload);
  if (!request) return fail(std::move(request.error()));
  return run_record_change(app, state, kReportSubmittedEvent, "report", [&](store::AppStore& store) {
    return runtime::collab_runtime::submit_collab_report(store, *request);
  });
}

Result<Json> list_reports_value(const state::AppHandle&, AppState& state, const Json& payload) {
  auto request = read_team_request<ReportListRequest>(payload);
  auto session_id = named_session(request);
  if (!session_id) return fail(std::move(session_id.error()));
  const auto limit = runtime::collab_runtime::positive_limit(request->limit);
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return records_array(
        runtime::collab_runtime::list_collab_reports(store, *session_id, request->task_id, request->member_id, limit));
  });
}

Result<Json> tick_reports_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  namespace wake = runtime::subagents::wake_runtime;
  auto session_id = requested_session_id(payload);
  if (!session_id) return fail(std::move(session_id.error()));
  // Most ticks find every due member asked already: those change nothing.
  auto outcome = journalled_team_change_unless_quiet(
      state,
      [&](const store::AppStore& store) -> std::optional<Result<wake::TeamWakeTickOutcome>> {
        auto quiet = wake::quiet_team_wake_tick(store, *session_id);
        if (!quiet) return fail(std::move(quiet.error()));
        if (!*quiet) return std::nullopt;
        return **quiet;
      },
      [&](store::AppStore& store) { return wake::tick_team_wake_runtime(store, *session_id); });
  if (!outcome) return fail(std::move(outcome.error()));
  Json value = wake::team_wake_tick_outcome_value(*outcome);
  emit_collab_change(app, kReportTickEvent, Json{{"collabSessionId", *session_id}, {"outcome", value}});
  return value;
}

Result<Json> tool_descriptors_value() { return runtime::subagents::team_tools::team_tool_descriptors_value(); }

Result<Json> execute_tool_value(const state::AppHandle&, AppState& state, const Json& payload) {
  auto call = read_tool_call_request(payload, "action", "payload");
  if (!call) return fail(std::move(call.error()));
  return journalled_team_change_unless_quiet(
      state,
      [&](const store::AppStore& store) { return runtime::subagents::team_tools::read_team_tool(store, call->name, call->arguments); },
      [&](store::AppStore& store) { return runtime::subagents::team_tools::execute_team_tool(store, call->name, call->arguments); });
}

Result<Json> mcp_contract_value() {
  namespace team = mcp::team_server;
  Json tools = Json::array();
  for (const auto& contract : team::team_mcp_tool_contracts()) tools.push_back(team::team_mcp_tool_contract_value(contract));
  return Json{{"serverName", team::kTeamMcpServerName},
              {"tools", std::move(tools)},
              {"toolsListResponse", team::team_mcp_tools_list_response()}};
}

Result<Json> execute_mcp_tool_value(const state::AppHandle&, AppState& state, const Json& payload) {
  auto call = read_tool_call_request(payload, "toolName", "arguments");
  if (!call) return fail(std::move(call.error()));
  return journalled_team_change_unless_quiet(
      state, [&](const store::AppStore& store) { return mcp::team_server::read_team_mcp_tool(store, call->name, call->arguments); },
      [&](store::AppStore& store) { return mcp::team_server::execute_team_mcp_tool(store, call->name, call->arguments); });
}

}  // namespace vantor::commands::runtime_collab
