// src/tools/catalog/tool_schemas.h
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"

namespace vantor::tools::catalog {

// The provider function schema offered to the model for one top-level tool in a runtime
// mode, or nothing for a name the catalogue does not know (matched exactly: case and
// surrounding blanks count). Only "workflow", "resource" and "editor" depend on the
// mode: their action lists are the actions their tables offer there. Pure; equal
// arguments give equal values.
std::optional<Json> schema_for_tool_for_runtime_mode(std::string_view tool_name,
                                                     std::string_view runtime_mode);

}  // namespace vantor::tools::catalog
