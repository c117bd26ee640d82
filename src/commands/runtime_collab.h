#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The team runtime, collaboration and review docket operations behind the runtime
// channel. The team runtime that carries out the collaboration operations is not part
// of this build: each of them fails with "team runtime operation `<name>` is not
// available" and changes nothing. The review dockets at the end are served.
namespace vantor::commands::runtime_collab {

// The error every operation here answers with.
std::string team_runtime_unavailable(std::string_view operation);

Result<Json> create_session_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> session_snapshot_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> set_session_coordinator_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_session_status_value(const shell::AppHandle& app, AppState& state, const Json& payload, std::string_view status);
Result<Json> add_member_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> list_members_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> rename_member_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> shutdown_member_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> post_message_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> list_messages_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> request_report_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> submit_report_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> list_reports_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> tick_reports_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> tool_descriptors_value();
Result<Json> execute_tool_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> mcp_contract_value();
Result<Json> execute_mcp_tool_value(const shell::AppHandle& app, AppState& state, const Json& payload);

// Guided team creation, the team task operations and the task panel
// (runtime_collab/guide_create.cpp, tasks.cpp, task_panel.cpp).
Result<Json> task_panel_list_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> guide_create_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> create_task_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_task_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> list_tasks_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> transition_task_value(const shell::AppHandle& app, AppState& state, const Json& payload, std::string_view action);
Result<Json> retry_task_value(const shell::AppHandle& app, AppState& state, const Json& payload);
Result<Json> pin_task_session_value(const shell::AppHandle& app, AppState& state, const Json& payload);

// The review dockets, which do not wait for the team runtime: every docket raised here
// stands in the approval register as a pending approval with the docket's id, and each
// change is announced as "runtime:review-docket-changed".
//
// "review:dockets:create" / "team-runtime:create-review-docket": stores the docket,
// registers its approval and answers the docket.
Result<Json> create_review_docket_value(const shell::AppHandle& app, AppState& state, const Json& payload);
// "review:dockets:get": the docket "docketId" ("缺少 docketId", "审批项不存在").
Result<Json> get_review_docket_value(const shell::AppHandle& app, AppState& state, const Json& payload);
// "review:dockets:decide": records the decision, carries out the docket's action (a CLI
// escalation is approved or denied as a person's decision), resolves the approval, wakes
// the docket's waiters with the decision payload and answers the decision record.
Result<Json> decide_review_docket_value(const shell::AppHandle& app, AppState& state, const Json& payload);
// "review:dockets:skip" / "review:dockets:archive": closes a pending docket with
// `status`, resolves its approval as rejected, wakes its waiters and answers the docket.
Result<Json> archive_review_docket_value(const shell::AppHandle& app, AppState& state, const Json& payload, std::string_view status);

}  // namespace vantor::commands::runtime_collab
