// src/runtime/kestrix_orchestration/output_contracts.h
#pragma once

#include <string_view>

#include "base/json.h"

namespace vantor::runtime::kestrix_orchestration {

// The contract value of a Kestrix contract name: a small JSON Schema subset ("type",
// "properties", "required", "items", "enum") that a sub-agent's artifact is checked
// against. Nine names have a schema of their own; the name must match one of them
// byte for byte. Any other text, the empty one included, yields the open object
// {"description": name, "type": "object"}. Every call builds a new value owned by the
// caller.
Json schema_contract(std::string_view name);

// The list-of-text shape every contract uses: {"items": {"type": "string"}, "type": "array"}.
Json string_array_schema();

}  // namespace vantor::runtime::kestrix_orchestration
