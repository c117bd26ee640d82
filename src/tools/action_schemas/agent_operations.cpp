#include "tools/action_schemas/agent_operations.h"

#include <nlohmann/json.hpp>

#include "tools/action_schemas/open_input_schema.h"
#include "tools/catalog/schema_blocks.h"

namespace vantor::tools::action_schemas {

using catalog::object_schema;

Json no_payload_schema() { return object_schema({}, {}); }

Json manuscripts_list_input_schema() { return no_payload_schema(); }
Json skills_list_input_schema() { return no_payload_schema(); }
Json mcp_list_input_schema() { return no_payload_schema(); }

Json cli_runtime_detect_input_schema() { return open_input_schema(); }
Json cli_runtime_diagnose_input_schema() { return open_input_schema(); }
Json cli_runtime_discover_input_schema() { return open_input_schema(); }
Json cli_runtime_environment_create_input_schema() { return open_input_schema(); }
Json cli_runtime_escalation_approve_input_schema() { return open_input_schema(); }
Json cli_runtime_escalation_deny_input_schema() { return open_input_schema(); }
Json cli_runtime_execute_input_schema() { return open_input_schema(); }
Json cli_runtime_execution_get_input_schema() { return open_input_schema(); }
Json cli_runtime_inspect_input_schema() { return open_input_schema(); }
Json cli_runtime_install_input_schema() { return open_input_schema(); }
Json cli_runtime_verify_input_schema() { return open_input_schema(); }
Json fs_knowledge_list_input_schema() { return open_input_schema(); }
Json fs_knowledge_read_input_schema() { return open_input_schema(); }
Json fs_knowledge_search_input_schema() { return open_input_schema(); }
Json fs_workspace_create_directory_input_schema() { return open_input_schema(); }
Json fs_workspace_list_input_schema() { return open_input_schema(); }
Json fs_workspace_read_input_schema() { return open_input_schema(); }
Json fs_workspace_search_input_schema() { return open_input_schema(); }
Json fs_workspace_write_input_schema() { return open_input_schema(); }
Json manuscripts_create_project_input_schema() { return open_input_schema(); }
Json manuscripts_write_current_input_schema() { return open_input_schema(); }
Json mcp_add_input_schema() { return open_input_schema(); }
Json mcp_call_input_schema() { return open_input_schema(); }
Json mcp_save_input_schema() { return open_input_schema(); }
Json mcp_server_target_input_schema() { return open_input_schema(); }
Json runtime_create_task_input_schema() { return open_input_schema(); }
Json runtime_simple_input_schema() { return open_input_schema(); }
Json session_resources_get_input_schema() { return open_input_schema(); }
Json session_resources_list_input_schema() { return open_input_schema(); }
Json skills_install_from_repo_input_schema() { return open_input_schema(); }
Json skills_invoke_input_schema() { return open_input_schema(); }
Json skills_uninstall_input_schema() { return open_input_schema(); }
Json subjects_get_input_schema() { return open_input_schema(); }
Json subjects_search_input_schema() { return open_input_schema(); }
Json web_fetch_input_schema() { return open_input_schema(); }

Json manuscripts_output_schema() { return catalog::ok_output_schema(open_data_schema()); }
Json subjects_output_schema() { return catalog::ok_output_schema(open_data_schema()); }

}  // namespace vantor::tools::action_schemas
