#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/runtime_collab/requests.h"
#include "runtime/collab_runtime/task_lifecycle.h"
#include "runtime/collab_runtime/tasks.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The team runtime, collaboration and review docket operations behind the runtime
// channel. Each reads its payload, runs one collaboration operation as a store step and,
// when it changed something, announces the change as a runtime event once the store
// lock is released (runtime_collab/frame.h). A failed step answers its error text
// unchanged, announces nothing and schedules no save; a damaged store lock answers
// "状态锁已损坏".
namespace vantor::commands::runtime_collab {

// Sessions. Create: a team (runtime mode "team" or source "team-workbench", trimmed,
// any case) gets its coordinator in the same step, announced before the session; the
// session event names the owning chat session. Snapshot: "sessionId" with the limits
// "mailboxLimit" and "reportLimit" ("协作会话不存在" for an unknown id). Status change
// (the channel's fixed word) and coordinator change answer the changed session.
Result<Json> create_session_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> session_snapshot_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> set_session_coordinator_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_session_status_value(const state::AppHandle& app, AppState& state, const Json& payload, std::string_view status);

// Members, mailbox and progress reports. The changing ones answer and announce the
// record the collaboration runtime answers; the lists need "sessionId" and answer
// arrays (an unknown session: []). The wake tick announces only its outcome.
Result<Json> add_member_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> list_members_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> rename_member_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> shutdown_member_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> post_message_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> list_messages_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> request_report_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> submit_report_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> list_reports_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> tick_reports_value(const state::AppHandle& app, AppState& state, const Json& payload);

// The team tool surface. Descriptors and the MCP contract are fixed; running an action
// ("action", arguments "payload") or an MCP tool ("toolName", arguments "arguments")
// takes the store write lock whatever the tool does and announces nothing.
Result<Json> tool_descriptors_value();
Result<Json> execute_tool_value(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> mcp_contract_value();
Result<Json> execute_mcp_tool_value(const state::AppHandle& app, AppState& state, const Json& payload);

// Guided team creation, the team task operations and the task panel
// (runtime_collab/guide_create.cpp, tasks.cpp, task_panel.cpp).
//
// "task-panel:list": pending review dockets, team tasks and Kestrix job definitions as
// one list (runtime_collab/task_panel.h), cut to the request's whole "limit" of at least
// 1, else 500. Reads only.
Result<Json> task_panel_list_value(const state::AppHandle& app, AppState& state, const Json& payload);
// "team-runtime:guide-create": builds a team session, its coordinator, the planned
// members and the planned tasks in one store step, then announces each member, each task
// and last the session, and answers {"memberCount", "name", "nextStep", "route",
// "sessionId", "taskCount", "unassignedTaskCount"}. Refused with the
// TEAM_PLAN_CONFIRMATION_REQUIRED text unless "userConfirmedTeamPlan" (or the same key of
// "metadata") is the JSON value true. On a failure what was built before it stays in the
// store and nothing is announced.
Result<Json> guide_create_value(const state::AppHandle& app, AppState& state, const Json& payload);
// The task operations take the request the channel read (runtime/collab_runtime/tasks.h,
// task_lifecycle.h) and answer the task the collaboration runtime gives back, announced
// as "runtime:collab-task-changed" {"collabSessionId", "task"}; retry, the life-cycle
// actions and pin add "transition" ("retry", the action, "pin-session"). A retry answers
// the new attempt. Errors are answered unchanged and announce nothing.
Result<Json> create_task_value(const state::AppHandle& app, AppState& state,
                               const runtime::collab_runtime::CollabTaskCreateRequest& request);
Result<Json> update_task_value(const state::AppHandle& app, AppState& state,
                               const runtime::collab_runtime::CollabTaskUpdateRequest& request);
// "team-runtime:list-tasks": the tasks of "sessionId" ("缺少 sessionId"), highest
// priority first; an unknown session has none.
Result<Json> list_tasks_value(const state::AppHandle& app, AppState& state, const SessionIdRequest& request);
// `action` is fixed by the channel ("claim", "start", "wait-review", "complete", "fail",
// "cancel"); the request never picks it.
Result<Json> transition_task_value(const state::AppHandle& app, AppState& state,
                                   const runtime::collab_runtime::CollabTaskTransitionRequest& request,
                                   std::string_view action);
Result<Json> retry_task_value(const state::AppHandle& app, AppState& state,
                              const runtime::collab_runtime::CollabTaskRetryRequest& request);
Result<Json> pin_task_session_value(const state::AppHandle& app, AppState& state,
                                    const runtime::collab_runtime::CollabTaskPinRequest& request);

// The review dockets: every docket raised here stands in the approval register as a
// pending approval with the docket's id, and each change is announced as
// "runtime:review-docket-changed".
//
// "review:dockets:create" / "team-runtime:create-review-docket": stores the docket,
// registers its approval and answers the docket. A proposed action of kind
// "cli_escalation" or "kestrix_task_draft" is refused: the program raises those itself.
Result<Json> create_review_docket_value(const state::AppHandle& app, AppState& state, const Json& payload);
// "review:dockets:get": the docket "docketId" ("缺少 docketId", "审批项不存在").
Result<Json> get_review_docket_value(const state::AppHandle& app, AppState& state, const Json& payload);
// "review:dockets:decide": records the decision, carries out the docket's action (a CLI
// escalation is approved or denied as a person's decision), resolves the approval, wakes
// the docket's waiters with the decision payload and answers the decision record.
Result<Json> decide_review_docket_value(const state::AppHandle& app, AppState& state, const Json& payload);
// "review:dockets:skip" / "review:dockets:archive": closes a pending docket with
// `status`, resolves its approval as rejected, wakes its waiters and answers the docket.
Result<Json> archive_review_docket_value(const state::AppHandle& app, AppState& state, const Json& payload, std::string_view status);
// True when the docket named by the payload's "docketId" may be decided, skipped or
// archived by the user alone: its proposed action is a command-line escalation
// ("cli_escalation") or an approval an agent waits on ("agent_approval"). False for any
// other docket and when there is no such docket (the operation then answers its own
// error). The payload is read as the decision request is.
Result<bool> docket_needs_the_user(const AppState& state, const Json& payload);

}  // namespace vantor::commands::runtime_collab
