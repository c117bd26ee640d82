// src/tools/catalog/tool_descriptors.h
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantor::tools::catalog {

// The kind of a top-level tool.
enum class ToolKind {
  workflow,
  bash,
  shell,
  app_query,
  file_system,
  profile_doc,
  mcp,
  skill,
  runtime_control,
  editor,
};

// The only text form of a kind ("app_query", "file_system", ...).
std::string_view tool_kind_name(ToolKind kind);

// The static description of one top-level tool. Every text points at static storage,
// so a descriptor is a cheap value to copy and keep.
struct ToolDescriptor {
  std::string_view name;
  std::string_view description;
  ToolKind kind = ToolKind::workflow;
  bool requires_approval = false;
  // Whether calls of the tool may run at the same time as other calls.
  bool concurrency_safe = false;
  // How many characters (not bytes) of a tool result are kept.
  std::uint64_t output_budget_chars = 0;

  friend bool operator==(const ToolDescriptor&, const ToolDescriptor&) = default;
};

// The descriptor of a top-level tool, found by its exact name (case-sensitive, not
// trimmed, no aliases); nothing for any name the catalogue does not know.
std::optional<ToolDescriptor> descriptor_by_name(std::string_view name);

// The description of the named tool; empty for a name that is not a tool.
std::string_view descriptor_text(std::string_view tool_name);

// Every descriptor, in the catalogue's order.
std::span<const ToolDescriptor> all_tool_descriptors();

}  // namespace vantor::tools::catalog
