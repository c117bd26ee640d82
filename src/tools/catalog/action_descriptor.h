// src/tools/catalog/action_descriptor.h
#pragma once

#include <span>
#include <string_view>

#include "base/json.h"

namespace vantor::tools::catalog {

// Builds one JSON schema; no arguments, a new value on every call.
using SchemaBuilder = Json (*)();

// One structured action of the "workflow", "resource" or "editor" tool. Every field
// refers to static data, so copying a descriptor copies a few references and flags.
struct ActionDescriptor {
  // The id the model writes in `action`: dotted ("memory.search") or a plain word
  // ("script_update").
  std::string_view name;
  // The action family: the key of the family summaries and of the direct / deferred
  // split of the tool plan.
  std::string_view namespace_;
  std::string_view description;
  // The runtime modes that offer the action, as stored (not normalised).
  std::span<const std::string_view> runtime_modes;
  SchemaBuilder input_schema = nullptr;
  SchemaBuilder output_schema = nullptr;
  bool mutating = false;
  bool concurrency_safe = false;
  // Kept in its table but never offered.
  bool hidden = false;
};

}  // namespace vantor::tools::catalog
