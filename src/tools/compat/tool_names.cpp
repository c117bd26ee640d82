/*
 * Maps a tool name to the internal tool it stands for and tells whether it is a legacy alias. Both
 * public functions trim the name and look it up in one constant table, so they agree on what
 * counts as known.
 */
#include "tools/compat/tool_names.h"

#include <array>

#include "base/text_helpers.h"

namespace vantor::tools::compat {
namespace {

// A known name, the internal tool it belongs to, and whether is_legacy_tool_alias reports it.
struct ToolNameRow {
  std::string_view name;
  std::string_view canonical;
  bool legacy;
};

constexpr std::string_view kWorkflow = "workflow";
constexpr std::string_view kResource = "resource";
constexpr std::string_view kEditor = "editor";
constexpr std::string_view kShell = "shell";

// The mapping ignores arguments, so it can differ from the translated call: "Operate" is
// "workflow" here, though its editor operations become "editor" calls. Matching is case-sensitive,
// hence rows for both "bash" and "Bash".
constexpr std::array<ToolNameRow, 40> kToolNameRows = {{
    {"Read", kResource, false},
    {"List", kResource, false},
    {"Search", kResource, false},
    {"Write", kWorkflow, false},
    {"Operate", kWorkflow, false},
    {"workflow", kWorkflow, false},
    {"resource", kResource, false},
    {"editor", kEditor, false},
    {"bash", kShell, false},
    {"Bash", kShell, false},
    {"mcp", kWorkflow, true},
    {"query", kWorkflow, true},
    {"skill", kWorkflow, true},
    {"Vantor", kWorkflow, true},
    {"app_cli", kWorkflow, true},
    {"profile_doc", kWorkflow, true},
    {"runtime_control", kWorkflow, true},
    {"knowledge_glob", kResource, true},
    {"knowledge_grep", kResource, true},
    {"knowledge_read", kResource, true},
    {"knowledge_search", kResource, true},
    {"vantor_fs", kResource, true},
    {"vantor_read_path", kResource, true},
    {"vantor_list_directory", kResource, true},
    {"vantor_mcp", kWorkflow, true},
    {"vantor_skill", kWorkflow, true},
    {"vantor_editor", kEditor, true},
    {"vantor_app_query", kWorkflow, true},
    {"vantor_profile_doc", kWorkflow, true},
    {"vantor_list_spaces", kWorkflow, true},
    {"vantor_list_advisors", kWorkflow, true},
    {"vantor_search_memory", kWorkflow, true},
    {"vantor_runtime_control", kWorkflow, true},
    {"vantor_list_work_items", kWorkflow, true},
    {"vantor_search_knowledge", kWorkflow, true},
    {"vantor_list_chat_sessions", kWorkflow, true},
    {"vantor_get_settings_summary", kWorkflow, true},
    {"vantor_list_kestrix_projects", kWorkflow, true},
    {"kestrix_update_profile_doc", kWorkflow, true},
    {"kestrix_update_creator_profile", kWorkflow, true},
}};

// The table's names are 3 to 30 bytes long; anything else cannot match.
const ToolNameRow* find_tool_name_row(std::string_view trimmed) {
  // The bounds are those of "mcp" and "kestrix_update_creator_profile". A shorter or longer name
  // added to the table would not be found until they are widened.
  if (trimmed.size() < 3 || trimmed.size() > 30) return nullptr;
  for (const ToolNameRow& row : kToolNameRows) {
    if (row.name.size() == trimmed.size() && row.name == trimmed) return &row;
  }
  return nullptr;
}

}  // namespace

// An unknown name comes back trimmed, which is why "shell" needs no row. The result is a view:
// table text for a known name, otherwise the caller's own characters, which must outlive it.
std::string_view canonical_tool_name(std::string_view name) {
  const std::string_view trimmed = trim_text(name);
  const ToolNameRow* row = find_tool_name_row(trimmed);
  return row ? row->canonical : trimmed;
}

// Unknown names count as not legacy, the same answer as for current names such as "Read".
bool is_legacy_tool_alias(std::string_view name) {
  const ToolNameRow* row = find_tool_name_row(trim_text(name));
  return row != nullptr && row->legacy;
}

}  // namespace vantor::tools::compat
