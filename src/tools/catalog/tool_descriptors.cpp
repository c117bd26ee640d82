#include "tools/catalog/tool_descriptors.h"

#include <array>

namespace vantor::tools::catalog {
namespace {

constexpr std::string_view kReadDescription =
    "Read one local, web URL, or virtual resource. Use paths like https://example.com/page, "
    "workspace://docs/a.md, knowledge://, profiles://creator_profile, manuscripts://current, or "
    "editor://current/script. Do not use bash/curl for web pages.";

// The three groups: the model-facing file and operation tools with tool search, the
// internal tools that run calls, and the disabled legacy names whose descriptions send
// the model to the current tools.
constexpr ToolDescriptor row(std::string_view name, ToolKind kind, bool concurrency_safe,
                             std::uint64_t budget, std::string_view description) {
  return ToolDescriptor{name, description, kind, false, concurrency_safe, budget};
}

constexpr std::array<ToolDescriptor, 19> kDescriptors = {
    row("Read", ToolKind::file_system, true, 20000, kReadDescription),
    row("List", ToolKind::file_system, true, 16000,
        "List a directory or virtual collection. Use workspace:// for files, knowledge:// for knowledge, manuscripts:// for manuscript projects, assets:// for asset library entries, or media:// for media."),
    row("Search", ToolKind::file_system, true, 20000,
        "Search files or virtual collections by query. Use workspace:// for workspace content, knowledge:// for advisor/shared knowledge, and assets:// for asset library lookup. This is not a web search tool."),
    row("Write", ToolKind::editor, false, 16000,
        "Write content to a virtual resource. Use manuscripts://current for the bound manuscript body or editor://current/script for the bound editor script."),
    row("Operate", ToolKind::workflow, false, 20000,
        "Run product-level operations that are not simple read/list/search/write, such as creating manuscripts, generating media, managing tasks, invoking skills, editor workflows, or MCP calls."),
    row("tool_search", ToolKind::runtime_control, true, 24000,
        "Search deferred Operate actions and MCP tools that are available to this session but not exposed directly in the current turn. Use this when a tool or action is reported as deferred."),
    row("workflow", ToolKind::workflow, false, 20000,
        "Structured business actions for the current runtime mode. Always call it with `action` and an optional `payload` object."),
    row("resource", ToolKind::file_system, true, 20000,
        "Unified structured file access for workspace and advisor/member knowledge. Prefer explicit actions such as workspace.list, workspace.read, workspace.createDirectory, workspace.write, workspace.search, knowledge.list, knowledge.read, and knowledge.search."),
    row("editor", ToolKind::editor, false, 24000,
        "Structured editor actions for the currently bound video/audio manuscript package. Use the script-first flow and controlled ffmpeg actions."),
    row("shell", ToolKind::shell, false, 40000,
        "Execute one host command inside a sandboxed environment with policy-controlled access. The command string is parsed into argv and is not interpreted by a shell, so pipes, redirects, command substitution, process substitution, glob expansion, and command chaining are not supported here. Prefer structured Operate actions such as media.edit for supported app workflows; use this only when a direct CLI command is needed. Commands that need network access, write outside the workspace, or elevated privileges will trigger an approval flow."),
    row("bash", ToolKind::bash, true, 20000,
        "Read-only shell inspection inside currentSpaceRoot. Supports pwd, ls, find, rg, cat, head, tail, sed, wc, jq, and read-only git commands. Do not use this for real host CLI execution, PATH checks, curl, which, type, command -v, node, npm, pnpm, or tool-specific CLIs; use Operate(resource=\"cli_runtime\", operation=\"inspect|diagnose|run\") instead."),
    row("mcp", ToolKind::mcp, true, 20000,
        "Disabled legacy alias for MCP management. Use Operate(resource=\"mcp\", operation=\"list|get|install|verify|run\") instead."),
    row("skill", ToolKind::skill, false, 12000,
        "Disabled legacy alias for skill runtime and AI-role management. Use Operate(resource=\"skills\", operation=\"list|invoke\") instead."),
    row("query", ToolKind::app_query, true, 12000,
        "Disabled legacy alias for app queries. Use Read/List/Search/Write/Operate instead."),
    row("profile_doc", ToolKind::profile_doc, false, 16000,
        "Disabled legacy alias for durable AI profile doc operations. Use Operate(resource=\"profile\", operation=\"list|get|update\") instead."),
    row("knowledge_glob", ToolKind::file_system, true, 16000,
        "Disabled legacy alias for advisor/member knowledge listing. Use List(path=\"knowledge://\") instead."),
    row("knowledge_grep", ToolKind::file_system, true, 18000,
        "Disabled legacy alias for advisor/member knowledge search. Use Search(path=\"knowledge://\", query=\"...\") instead."),
    row("knowledge_read", ToolKind::file_system, true, 20000,
        "Disabled legacy alias for advisor/member knowledge read. Use Read(path=\"knowledge://...\") instead."),
    row("runtime_control", ToolKind::runtime_control, false, 20000,
        "Disabled legacy alias for runtime/session/task/background control. Use Operate(resource=\"runtime\", operation=\"list|get|create|resume|cancel\") instead."),
};

}  // namespace

std::string_view tool_kind_name(ToolKind kind) {
  switch (kind) {
    case ToolKind::workflow: return "workflow";
    case ToolKind::bash: return "bash";
    case ToolKind::shell: return "shell";
    case ToolKind::app_query: return "app_query";
    case ToolKind::file_system: return "file_system";
    case ToolKind::profile_doc: return "profile_doc";
    case ToolKind::mcp: return "mcp";
    case ToolKind::skill: return "skill";
    case ToolKind::runtime_control: return "runtime_control";
    case ToolKind::editor: return "editor";
  }
  return "workflow";
}

std::optional<ToolDescriptor> descriptor_by_name(std::string_view name) {
  for (const ToolDescriptor& descriptor : kDescriptors) {
    if (descriptor.name == name) return descriptor;
  }
  return std::nullopt;
}

std::span<const ToolDescriptor> all_tool_descriptors() { return kDescriptors; }

std::string_view descriptor_text(std::string_view tool_name) {
  auto descriptor = descriptor_by_name(tool_name);
  return descriptor ? descriptor->description : std::string_view();
}

}  // namespace vantor::tools::catalog
