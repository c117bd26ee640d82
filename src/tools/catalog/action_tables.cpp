#include "tools/catalog/action_tables.h"

#include <array>
#include <map>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "tools/action_schemas/agent_operations.h"
#include "tools/action_schemas/media_assets.h"
#include "tools/catalog/action_rows.h"
#include "tools/catalog/schema_blocks.h"

namespace vantor::tools::catalog {
namespace {

using namespace rows;
using namespace action_schemas;

// Every editor and resource action answers with the open result envelope.
constexpr ActionDescriptor fs_row(std::string_view name, std::string_view action_namespace,
                                  std::span<const std::string_view> modes, unsigned flags,
                                  SchemaBuilder input, std::string_view description) {
  return action(name, action_namespace, modes, flags, input, file_system_output_schema,
                description);
}

constexpr std::array<ActionDescriptor, 9> kEditorActions = {
    fs_row("script_read", "script", kEditorModes, kConcurrencySafe, editor_script_read_input_schema,
           "Read the current script state for the bound package."),
    fs_row("script_update", "script", kEditorModes, kMutating, editor_script_update_input_schema,
           "Replace the current script draft content."),
    fs_row("script_confirm", "script", kEditorModes, kMutating, editor_script_read_input_schema,
           "Confirm the current script for downstream editing."),
    fs_row("project_read", "project", kEditorModes, kConcurrencySafe, editor_script_read_input_schema,
           "Read the bound editor project state."),
    fs_row("ffmpeg_edit", "ffmpeg", kEditorModes, kMutating, editor_ffmpeg_edit_input_schema,
           "Apply controlled ffmpeg editing operations."),
    fs_row("export", "export", kEditorModes, kMutating, editor_export_input_schema,
           "Export the current editor project output."),
    fs_row("timeline_read", "legacy_timeline", kEditorModes, kConcurrencySafe|kHidden, editor_script_read_input_schema,
           "Legacy timeline inspection action kept for compatibility only."),
    fs_row("clip_add", "legacy_timeline", kEditorModes, kMutating|kHidden, editor_ffmpeg_edit_input_schema,
           "Legacy timeline mutation kept for compatibility only."),
    fs_row("undo", "legacy_timeline", kEditorModes, kMutating|kHidden, editor_script_read_input_schema,
           "Legacy undo action kept for compatibility only."),
};

constexpr std::array<ActionDescriptor, 9> kResourceActions = {
    fs_row("workspace.list", "workspace", kResourceModes, kConcurrencySafe, fs_workspace_list_input_schema,
           "List entries inside one workspace-relative directory."),
    fs_row("workspace.read", "workspace", kResourceModes, kConcurrencySafe, fs_workspace_read_input_schema,
           "Read one workspace-relative file."),
    fs_row("workspace.createDirectory", "workspace", kResourceModes, kMutating, fs_workspace_create_directory_input_schema,
           "Create one workspace-relative directory, including missing parents. Use for project folders and other long-lived workspace artifacts."),
    fs_row("workspace.write", "workspace", kResourceModes, kMutating, fs_workspace_write_input_schema,
           "Write one UTF-8 text file inside the workspace, creating parent directories as needed. Use for project manifests, drafts, plans, transcripts, and indexes that should live as user-managed project files."),
    fs_row("workspace.search", "workspace", kResourceModes, kConcurrencySafe, fs_workspace_search_input_schema,
           "Search workspace files by text query."),
    fs_row("knowledge.list", "knowledge", kResourceModes, kConcurrencySafe, fs_knowledge_list_input_schema,
           "List entries inside advisor knowledge, shared knowledge, or a registered document source."),
    fs_row("knowledge.read", "knowledge", kResourceModes, kConcurrencySafe, fs_knowledge_read_input_schema,
           "Read one advisor/shared knowledge file or one indexed block from a registered document source. Visual blocks from images or scanned PDF pages may include visualSource, visualEvidence, and visualSummary."),
    fs_row("knowledge.attach", "knowledge", kResourceModes, kConcurrencySafe, fs_knowledge_read_input_schema,
           "Attach one image/audio/video file from advisor/shared knowledge to the next model turn for direct multimodal analysis when the active model supports that media type."),
    fs_row("knowledge.search", "knowledge", kResourceModes, kConcurrencySafe, fs_knowledge_search_input_schema,
           "Search advisor knowledge, shared knowledge, or a registered document source by text query, including visual manifest projections for images and scanned PDF pages."),
};

// The team room, chat and the plain default mode all offer the "team" set.
std::string_view normalize_stored_mode(std::string_view mode) {
  return (mode == "default" || mode == "chatroom") ? std::string_view("team") : mode;
}

std::string_view normalize_requested_mode(std::optional<std::string_view> mode) {
  if (!mode) return "team";
  std::string_view trimmed = trim_text(*mode);
  if (trimmed.empty() || trimmed == "chat" || trimmed == "default" || trimmed == "chatroom") {
    return "team";
  }
  return trimmed;
}

std::string_view short_action_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

std::span<const ActionDescriptor> editor_action_table() { return kEditorActions; }

std::span<const ActionDescriptor> resource_action_table() { return kResourceActions; }

std::vector<ActionDescriptor> offered_actions(std::span<const ActionDescriptor> table,
                                              std::optional<std::string_view> mode,
                                              bool hidden) {
  std::string_view requested = normalize_requested_mode(mode);
  std::vector<ActionDescriptor> offered;
  offered.reserve(table.size());  // most of a table is offered in most modes
  for (const ActionDescriptor& descriptor : table) {
    if (descriptor.hidden != hidden) continue;
    for (std::string_view stored : descriptor.runtime_modes) {
      if (normalize_stored_mode(stored) == requested) {
        offered.push_back(descriptor);
        break;
      }
    }
  }
  return offered;
}

std::string action_family_summary(std::span<const ActionDescriptor> actions) {
  std::map<std::string_view, std::vector<const ActionDescriptor*>> families;
  for (const ActionDescriptor& descriptor : actions) {
    families[descriptor.namespace_].push_back(&descriptor);
  }
  std::string summary;
  for (const auto& [family, members] : families) {
    std::size_t mutating = 0;
    for (const ActionDescriptor* member : members) mutating += member->mutating ? 1 : 0;
    std::string short_names;
    for (std::size_t i = 0; i < members.size() && i < 3; ++i) {
      if (i > 0) short_names += ", ";
      short_names += short_action_name(members[i]->name);
    }
    if (!summary.empty()) summary += "; ";
    if (mutating == 0) {
      summary += fmt::format("{} [{} actions: {}]", family, members.size(), short_names);
    } else {
      summary += fmt::format("{} [{} actions, {} mutating: {}]", family, members.size(), mutating,
                             short_names);
    }
  }
  return summary;
}

std::optional<std::string> tool_action_family_summary(std::string_view tool_name,
                                                      std::optional<std::string_view> mode) {
  std::span<const ActionDescriptor> table;
  if (tool_name == "workflow") {
    table = workflow_action_table();
  } else if (tool_name == "resource") {
    table = resource_action_table();
  } else if (tool_name == "editor") {
    table = editor_action_table();
  } else {
    return std::nullopt;
  }
  std::vector<ActionDescriptor> offered = offered_actions(table, mode, false);
  if (offered.empty()) return std::nullopt;
  return action_family_summary(offered);
}

}  // namespace vantor::tools::catalog
