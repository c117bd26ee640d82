// src/tools/action_schemas/open_input_schema.h
#pragma once

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace vantor::tools::action_schemas {

// The input schema of an action whose fields are not described yet: an object that
// accepts any member, so no call is refused on its account.
inline Json open_input_schema() {
  return Json{{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", true}};
}

// An open data object inside a result envelope.
inline Json open_data_schema() { return Json{{"type", "object"}, {"additionalProperties", true}}; }

}  // namespace vantor::tools::action_schemas
