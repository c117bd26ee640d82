// src/tools/action_schemas/agent_operations.h
#pragma once

#include <string_view>

#include "base/json.h"

// Input and result schemas of the agent-operation actions (team, runtime, CLI runtime,
// kestrix, MCP, skills, memory, subjects, manuscripts, session resources, approvals,
// web and file resources). Each builder returns a new JSON value on every call.
namespace vantor::tools::action_schemas {

// The input of every action that takes no specific input:
// {"type": "object", "properties": {}, "additionalProperties": false}.
Json no_payload_schema();

// Named forms of the empty input schema; each builds the same value as no_payload_schema.
Json memory_list_input_schema();
Json memory_rebuild_index_input_schema();
Json memory_diagnostics_input_schema();
Json manuscripts_list_input_schema();
Json skills_list_input_schema();
Json mcp_list_input_schema();
Json kestrix_profile_bundle_input_schema();
Json kestrix_runner_status_input_schema();

// The execution mode of a CLI runtime command: a string enum of "managed",
// "host_compatible" and "unrestricted", carrying `description` unchanged (also when empty).
Json cli_runtime_execution_mode_schema(std::string_view description);

// Input schemas of single actions.
// For now each gives an open object ({"type": "object", "properties": {},
// "additionalProperties": true}): the action's own fields are not described yet.
Json approval_request_input_schema();
Json cli_runtime_detect_input_schema();
Json cli_runtime_diagnose_input_schema();
Json cli_runtime_discover_input_schema();
Json cli_runtime_environment_create_input_schema();
Json cli_runtime_escalation_approve_input_schema();
Json cli_runtime_escalation_deny_input_schema();
Json cli_runtime_execute_input_schema();
Json cli_runtime_execution_get_input_schema();
Json cli_runtime_inspect_input_schema();
Json cli_runtime_install_input_schema();
Json cli_runtime_verify_input_schema();
Json fs_knowledge_list_input_schema();
Json fs_knowledge_read_input_schema();
Json fs_knowledge_search_input_schema();
Json fs_workspace_create_directory_input_schema();
Json fs_workspace_list_input_schema();
Json fs_workspace_read_input_schema();
Json fs_workspace_search_input_schema();
Json fs_workspace_write_input_schema();
Json kestrix_profile_complete_style_definition_input_schema();
Json kestrix_profile_read_input_schema();
Json kestrix_profile_update_input_schema();
Json kestrix_runner_mutation_input_schema();
Json kestrix_task_cancel_input_schema();
Json kestrix_task_confirm_input_schema();
Json kestrix_task_create_input_schema();
Json kestrix_task_list_input_schema();
Json kestrix_task_preview_input_schema();
Json kestrix_task_update_input_schema();
Json manuscripts_create_project_input_schema();
Json manuscripts_write_current_input_schema();
Json mcp_add_input_schema();
Json mcp_call_input_schema();
Json mcp_save_input_schema();
Json mcp_server_target_input_schema();
Json memory_add_input_schema();
Json memory_archive_input_schema();
Json memory_recall_input_schema();
Json memory_search_input_schema();
Json memory_update_input_schema();
Json runtime_create_task_input_schema();
Json runtime_simple_input_schema();
Json session_resources_get_input_schema();
Json session_resources_list_input_schema();
Json skills_install_from_repo_input_schema();
Json skills_invoke_input_schema();
Json skills_uninstall_input_schema();
Json subjects_get_input_schema();
Json subjects_search_input_schema();
Json team_artifact_attach_input_schema();
Json team_blocker_raise_input_schema();
Json team_guide_create_input_schema();
Json team_member_match_input_schema();
Json team_member_rename_input_schema();
Json team_member_shutdown_input_schema();
Json team_member_spawn_input_schema();
Json team_message_send_input_schema();
Json team_report_request_input_schema();
Json team_report_submit_input_schema();
Json team_session_create_input_schema();
Json team_session_get_input_schema();
Json team_task_create_input_schema();
Json team_task_update_input_schema();
Json web_fetch_input_schema();

// Result envelopes of the memory, kestrix profile, manuscript and subject/asset
// families: ok_output_schema of the family's data schema. For now the data schema is
// an open object, so each equals file_system_output_schema.
Json memory_output_schema();
Json kestrix_profile_output_schema();
Json manuscripts_output_schema();
Json subjects_output_schema();

}  // namespace vantor::tools::action_schemas
