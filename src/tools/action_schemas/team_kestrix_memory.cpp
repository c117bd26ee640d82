#include <nlohmann/json.hpp>

#include "tools/action_schemas/agent_operations.h"
#include "tools/action_schemas/open_input_schema.h"
#include "tools/catalog/schema_blocks.h"

// The schemas of the team, approval, Kestrix and memory actions.
namespace vantor::tools::action_schemas {

Json memory_list_input_schema() { return no_payload_schema(); }
Json memory_rebuild_index_input_schema() { return no_payload_schema(); }
Json memory_diagnostics_input_schema() { return no_payload_schema(); }
Json kestrix_profile_bundle_input_schema() { return no_payload_schema(); }
Json kestrix_runner_status_input_schema() { return no_payload_schema(); }
Json approval_request_input_schema() { return open_input_schema(); }
Json kestrix_profile_complete_style_definition_input_schema() { return open_input_schema(); }
Json kestrix_profile_read_input_schema() { return open_input_schema(); }
Json kestrix_profile_update_input_schema() { return open_input_schema(); }
Json kestrix_runner_mutation_input_schema() { return open_input_schema(); }
Json kestrix_task_cancel_input_schema() { return open_input_schema(); }
Json kestrix_task_confirm_input_schema() { return open_input_schema(); }
Json kestrix_task_create_input_schema() { return open_input_schema(); }
Json kestrix_task_list_input_schema() { return open_input_schema(); }
Json kestrix_task_preview_input_schema() { return open_input_schema(); }
Json kestrix_task_update_input_schema() { return open_input_schema(); }
Json memory_add_input_schema() { return open_input_schema(); }
Json memory_archive_input_schema() { return open_input_schema(); }
Json memory_recall_input_schema() { return open_input_schema(); }
Json memory_search_input_schema() { return open_input_schema(); }
Json memory_update_input_schema() { return open_input_schema(); }
Json team_artifact_attach_input_schema() { return open_input_schema(); }
Json team_blocker_raise_input_schema() { return open_input_schema(); }
Json team_guide_create_input_schema() { return open_input_schema(); }
Json team_member_match_input_schema() { return open_input_schema(); }
Json team_member_rename_input_schema() { return open_input_schema(); }
Json team_member_shutdown_input_schema() { return open_input_schema(); }
Json team_member_spawn_input_schema() { return open_input_schema(); }
Json team_message_send_input_schema() { return open_input_schema(); }
Json team_report_request_input_schema() { return open_input_schema(); }
Json team_report_submit_input_schema() { return open_input_schema(); }
Json team_session_create_input_schema() { return open_input_schema(); }
Json team_session_get_input_schema() { return open_input_schema(); }
Json team_task_create_input_schema() { return open_input_schema(); }
Json team_task_update_input_schema() { return open_input_schema(); }
Json memory_output_schema() { return catalog::ok_output_schema(open_data_schema()); }
Json kestrix_profile_output_schema() { return catalog::ok_output_schema(open_data_schema()); }

}  // namespace vantor::tools::action_schemas
