#include "tool_names/tool_packs.h"

#include <algorithm>
#include <array>

#include "base/text_helpers.h"

namespace vantor::tool_names {
namespace {

using Names = std::span<const std::string_view>;

constexpr std::array<std::string_view, 1> kResourceOnly = {"resource"};
constexpr std::array<std::string_view, 3> kShellResourceWorkflow = {"shell", "resource", "workflow"};
constexpr std::array<std::string_view, 1> kWorkflowOnly = {"workflow"};
constexpr std::array<std::string_view, 2> kShellWorkflow = {"shell", "workflow"};
constexpr std::array<std::string_view, 4> kWithEditor = {"shell", "resource", "workflow", "editor"};

constexpr std::array<std::string_view, 3> kReadListSearch = {"Read", "List", "Search"};
constexpr std::array<std::string_view, 6> kAllModelFacing = {"Read",  "List",    "Search",
                                                             "Write", "Operate", "shell"};
constexpr std::array<std::string_view, 1> kWriteOnly = {"Write"};
constexpr std::array<std::string_view, 5> kWithoutWrite = {"Read", "List", "Search", "Operate",
                                                           "shell"};

struct PackName {
  std::string_view name;
  ToolPack pack;
};

// Names accepted by both lookups; "editor" is added by pack_by_name only.
constexpr std::array<PackName, 15> kPackNames = {{
    {"wander", ToolPack::wander},
    {"team", ToolPack::default_},
    {"chat", ToolPack::default_},
    {"default", ToolPack::default_},
    {"chatroom", ToolPack::default_},
    {"manuscript-editor", ToolPack::manuscript_editor},
    {"manuscript_editor", ToolPack::manuscript_editor},
    {"image-generation", ToolPack::image_generation},
    {"image_generation", ToolPack::image_generation},
    {"knowledge", ToolPack::knowledge},
    {"kestrix", ToolPack::kestrix},
    {"background-maintenance", ToolPack::background_maintenance},
    {"video-editor", ToolPack::editor},
    {"audio-editor", ToolPack::editor},
    {"diagnostics", ToolPack::diagnostics},
}};

std::optional<ToolPack> lookup_pack(std::string_view name, bool accept_bare_editor) {
  const std::string folded = ascii_lower(trim_text(name));
  if (accept_bare_editor && folded == "editor") return ToolPack::editor;
  for (const PackName& entry : kPackNames) {
    if (entry.name == folded) return entry.pack;
  }
  return std::nullopt;
}

using NamespaceList = std::vector<std::string>;

NamespaceList base_namespaces(std::string_view mode) {
  if (mode == "wander") {
    return {"assets", "memory", "skills", "image", "manuscripts", "video_analysis", "voice"};
  }
  if (mode == "kestrix") {
    return {"memory", "kestrix.profile", "image",       "video_analysis", "voice",
            "kestrix.task", "video",     "manuscripts", "assets",         "skills"};
  }
  if (mode == "knowledge") return {"assets", "memory", "skills"};
  if (mode == "video-editor" || mode == "audio-editor") {
    return {"video_analysis", "image",  "generation.job",        "video",
            "voice",          "assets", "cli_runtime.execution", "skills"};
  }
  if (mode == "image-generation" || mode == "image_generation") {
    return {"image", "generation.job", "video_analysis", "assets", "skills", "voice"};
  }
  if (mode == "diagnostics" || mode == "background-maintenance") {
    return {"runtime", "runtime.tasks", "kestrix.task", "cli_runtime.execution", "settings"};
  }
  return {"team.session", "team.member", "team.task", "assets",         "memory",
          "skills",       "image",       "manuscripts", "video_analysis", "voice"};
}

std::optional<std::string_view> namespace_for_hint(std::string_view hint) {
  const std::string folded = ascii_lower(trim_text(hint));
  if (folded == "tts" || folded == "voice" || folded == "speech") return "voice";
  if (folded == "image" || folded == "cover" || folded == "image-generation") return "image";
  if (folded == "video" || folded == "video-generation") return "video";
  if (folded == "search" || folded == "knowledge") return "assets";
  if (folded == "kestrix-task" || folded == "scheduled-task") return "kestrix.task";
  if (folded == "video_analyze" || folded == "video-analyze" || folded == "video-analysis") {
    return "video_analysis";
  }
  return std::nullopt;
}

}  // namespace

std::string_view tool_pack_name(ToolPack pack) {
  switch (pack) {
    case ToolPack::wander: return "wander";
    case ToolPack::default_: return "default";
    case ToolPack::manuscript_editor: return "manuscript-editor";
    case ToolPack::image_generation: return "image-generation";
    case ToolPack::knowledge: return "knowledge";
    case ToolPack::kestrix: return "kestrix";
    case ToolPack::background_maintenance: return "background-maintenance";
    case ToolPack::editor: return "editor";
    case ToolPack::diagnostics: return "diagnostics";
  }
  return "default";
}

std::optional<ToolPack> pack_by_name(std::string_view name) { return lookup_pack(name, true); }

ToolPack pack_for_runtime_mode(std::string_view runtime_mode) {
  return lookup_pack(runtime_mode, false).value_or(ToolPack::default_);
}

std::span<const std::string_view> internal_tool_names(ToolPack pack) {
  switch (pack) {
    case ToolPack::wander: return kResourceOnly;
    case ToolPack::manuscript_editor: return kWorkflowOnly;
    case ToolPack::background_maintenance: return kShellWorkflow;
    case ToolPack::editor:
    case ToolPack::diagnostics: return kWithEditor;
    case ToolPack::default_:
    case ToolPack::image_generation:
    case ToolPack::knowledge:
    case ToolPack::kestrix: return kShellResourceWorkflow;
  }
  return kShellResourceWorkflow;
}

std::span<const std::string_view> model_facing_tool_names(ToolPack pack) {
  switch (pack) {
    case ToolPack::wander: return kReadListSearch;
    case ToolPack::manuscript_editor: return kWriteOnly;
    case ToolPack::image_generation:
    case ToolPack::knowledge:
    case ToolPack::background_maintenance: return kWithoutWrite;
    case ToolPack::default_:
    case ToolPack::kestrix:
    case ToolPack::editor:
    case ToolPack::diagnostics: return kAllModelFacing;
  }
  return kAllModelFacing;
}

std::vector<std::string> default_direct_namespaces(std::string_view runtime_mode,
                                                   std::optional<std::string_view> hint) {
  NamespaceList namespaces = base_namespaces(trim_text(runtime_mode));
  if (!hint) return namespaces;
  const std::optional<std::string_view> lead = namespace_for_hint(*hint);
  if (!lead) return namespaces;
  auto found = std::find(namespaces.begin(), namespaces.end(), *lead);
  if (found != namespaces.end()) namespaces.erase(found);
  namespaces.insert(namespaces.begin(), std::string(*lead));
  return namespaces;
}

}  // namespace vantor::tool_names
