#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::tool_names {

// The fixed set of top-level tools that one runtime mode offers.
enum class ToolPack {
  wander,
  default_,
  manuscript_editor,
  image_generation,
  knowledge,
  kestrix,
  background_maintenance,
  editor,
  diagnostics,
};

// The pack's own name ("wander", "default", "manuscript-editor", ...).
std::string_view tool_pack_name(ToolPack pack);

// The pack that a pack name or runtime-mode name denotes (trimmed, ASCII lower-cased,
// then compared exactly); nothing for any other name. The bare name "editor" selects
// the editor pack here (a skill's allowed tool pack).
std::optional<ToolPack> pack_by_name(std::string_view name);

// The pack of a runtime mode; the default pack for an unrecognised or empty mode and for
// "editor", which is no runtime mode.
ToolPack pack_for_runtime_mode(std::string_view runtime_mode);

// The tools that run a call ("shell", "resource", "workflow", "editor"), in pack order.
std::span<const std::string_view> internal_tool_names(ToolPack pack);

// The tools offered to the model ("Read", "List", "Search", "Write", "Operate",
// "shell"), in pack order. The plan may still hide some of them.
std::span<const std::string_view> model_facing_tool_names(ToolPack pack);

// The action namespaces exposed directly when a session names none, for a runtime mode
// (trimmed, compared case-sensitively). A recognised hint (the session's task intent)
// moves its namespace to the front, adding it when the base list lacks it.
std::vector<std::string> default_direct_namespaces(std::string_view runtime_mode,
                                                   std::optional<std::string_view> hint);

}  // namespace vantor::tool_names
