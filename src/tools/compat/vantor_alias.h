#pragma once

#include <string_view>

#include "base/json.h"
#include "tools/compat/normalize.h"

namespace vantor::tools::compat {

// Translates a structured "Operate" (or older "Vantor") call of resource, operation,
// input and id into the "workflow" action it names, the "editor" tool for the resource
// "editor", or the legacy command "help" with what the model asked for when the pair is
// unknown. "__compat" records "Operate" and the pair's legacy command.
NormalizedToolCall normalize_vantor_call(const Json& arguments);

// A copy of the payload object (empty for anything else) with "id" moved to `key`,
// unless `key` is already present, in which case the "id" value is dropped.
Json normalize_id_payload(const Json& payload, std::string_view key);

// The "editor" tool call of an Operate call on the resource "editor": the operation
// "export", or the command that the payload's "workflow" names ("project_read" when it
// names none it knows).
NormalizedToolCall normalize_vantor_editor_operation(std::string_view operation, const Json& payload);

}  // namespace vantor::tools::compat
