/*
 * Answers the team collaboration operations with a failure that names the operation. Every handler
 * has the same one-line body: it passes its own name, without the "_value" ending, to
 * team_runtime_unavailable and wraps the text in fail. Parameters are left unnamed because none of
 * them is read, so a malformed payload gets the same error as a valid one.
 */
#include "commands/runtime_collab.h"

#include <fmt/format.h>

namespace vantor::commands::runtime_collab {

// For "create_session" the text is "team runtime operation `create_session` is not available". The
// name is copied into the new string, so the view needs to live only for this call.
std::string team_runtime_unavailable(std::string_view operation) {
  return fmt::format("team runtime operation `{}` is not available", operation);
}

// The error travels as a failed Result, not as a JSON object with "success": false, so callers
// must check the Result before reading a value.
Result<Json> create_session_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("create_session")); }
Result<Json> session_snapshot_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("session_snapshot")); }
Result<Json> set_session_coordinator_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("set_session_coordinator")); }
// The requested status is ignored as well, so every status change fails with the same text.
Result<Json> update_session_status_value(const shell::AppHandle&, AppState&, const Json&, std::string_view) { return fail(team_runtime_unavailable("update_session_status")); }
Result<Json> add_member_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("add_member")); }
Result<Json> list_members_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("list_members")); }
Result<Json> rename_member_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("rename_member")); }
Result<Json> shutdown_member_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("shutdown_member")); }
Result<Json> post_message_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("post_message")); }
Result<Json> list_messages_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("list_messages")); }
Result<Json> request_report_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("request_report")); }
Result<Json> submit_report_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("submit_report")); }
Result<Json> list_reports_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("list_reports")); }
Result<Json> tick_reports_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("tick_reports")); }
// This and mcp_contract_value take no arguments, yet they fail like the rest; a caller gets an
// error here, not an empty list of tools.
Result<Json> tool_descriptors_value() { return fail(team_runtime_unavailable("tool_descriptors")); }
Result<Json> execute_tool_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("execute_tool")); }
Result<Json> mcp_contract_value() { return fail(team_runtime_unavailable("mcp_contract")); }
Result<Json> execute_mcp_tool_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("execute_mcp_tool")); }

}  // namespace vantor::commands::runtime_collab
