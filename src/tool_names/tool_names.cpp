#include "tool_names/tool_names.h"

#include <array>

#include "base/text_helpers.h"

namespace vantor::tool_names {
namespace {

struct ToolNameRow {
  std::string_view name;
  std::string_view canonical;
  bool legacy;
};

constexpr std::string_view kCanonicalWorkflow = "workflow";
constexpr std::string_view kCanonicalResource = "resource";
constexpr std::string_view kCanonicalEditor = "editor";
constexpr std::string_view kCanonicalShell = "shell";

constexpr std::array<ToolNameRow, 40> kToolNameRows = {{
    {"Read", kCanonicalResource, false},
    {"List", kCanonicalResource, false},
    {"Search", kCanonicalResource, false},
    {"Write", kCanonicalWorkflow, false},
    {"Operate", kCanonicalWorkflow, false},
    {"workflow", kCanonicalWorkflow, false},
    {"resource", kCanonicalResource, false},
    {"editor", kCanonicalEditor, false},
    {"bash", kCanonicalShell, false},
    {"Bash", kCanonicalShell, false},
    {"mcp", kCanonicalWorkflow, true},
    {"query", kCanonicalWorkflow, true},
    {"skill", kCanonicalWorkflow, true},
    {"Vantor", kCanonicalWorkflow, true},
    {"app_cli", kCanonicalWorkflow, true},
    {"profile_doc", kCanonicalWorkflow, true},
    {"runtime_control", kCanonicalWorkflow, true},
    {"knowledge_glob", kCanonicalResource, true},
    {"knowledge_grep", kCanonicalResource, true},
    {"knowledge_read", kCanonicalResource, true},
    {"knowledge_search", kCanonicalResource, true},
    {"vantor_fs", kCanonicalResource, true},
    {"vantor_read_path", kCanonicalResource, true},
    {"vantor_list_directory", kCanonicalResource, true},
    {"vantor_mcp", kCanonicalWorkflow, true},
    {"vantor_skill", kCanonicalWorkflow, true},
    {"vantor_editor", kCanonicalEditor, true},
    {"vantor_app_query", kCanonicalWorkflow, true},
    {"vantor_profile_doc", kCanonicalWorkflow, true},
    {"vantor_list_spaces", kCanonicalWorkflow, true},
    {"vantor_list_advisors", kCanonicalWorkflow, true},
    {"vantor_search_memory", kCanonicalWorkflow, true},
    {"vantor_runtime_control", kCanonicalWorkflow, true},
    {"vantor_list_work_items", kCanonicalWorkflow, true},
    {"vantor_search_knowledge", kCanonicalWorkflow, true},
    {"vantor_list_chat_sessions", kCanonicalWorkflow, true},
    {"vantor_get_settings_summary", kCanonicalWorkflow, true},
    {"vantor_list_kestrix_projects", kCanonicalWorkflow, true},
    {"kestrix_update_profile_doc", kCanonicalWorkflow, true},
    {"kestrix_update_creator_profile", kCanonicalWorkflow, true},
}};

// The table's names are 3 to 30 bytes long; anything else cannot match.
const ToolNameRow* find_tool_name_row(std::string_view trimmed) {
  if (trimmed.size() < 3 || trimmed.size() > 30) return nullptr;
  for (const ToolNameRow& row : kToolNameRows) {
    if (row.name.size() == trimmed.size() && row.name == trimmed) return &row;
  }
  return nullptr;
}

}  // namespace

std::string_view canonical_tool_name(std::string_view name) {
  const std::string_view trimmed = trim_text(name);
  const ToolNameRow* row = find_tool_name_row(trimmed);
  return row ? row->canonical : trimmed;
}

bool is_legacy_tool_alias(std::string_view name) {
  const ToolNameRow* row = find_tool_name_row(trim_text(name));
  return row != nullptr && row->legacy;
}

}  // namespace vantor::tool_names
