#pragma once

// The check of a sub-agent's artifact against the Kestrix output contracts that its
// task context names: which contracts apply, the issues a failing artifact gets, and
// the small JSON Schema subset ("type", "enum", "required", "properties", "items") the
// contracts are written in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // the contracts are returned by value

#include "base/json.h"

namespace vantor::runtime::subagents::spawner {

// Appends to `errors`, depth first, every way `value` breaks `schema`, each naming the
// place by `path` ("artifact.items[1].text"). A wrong "type" ends the check of that
// value; an unknown type name, and a schema that is not an object, check nothing. Enum
// members match only a value of the same JSON type (1 never equals 1.0).
void validate_contract_value(const Json& value, const Json& schema, std::string_view path,
                             std::vector<std::string>& errors);

// The contracts of a task context, in skill-profile order: the "outputContract" of
// each profile whose "outputSchema" equals the node's "outputSchema" (every profile's
// when the node names none). None without a task context.
std::vector<Json> applicable_output_contracts(const std::optional<Json>& task_context);

// The issues of an artifact under the given contracts, each an object with "code",
// "message" and, for a broken contract, "errors": one "artifact_missing" when there is
// no artifact, one "artifact_not_json" when it holds no JSON, else one
// "artifact_contract_violation" per contract it breaks. None when no contract applies.
std::vector<Json> contract_issues(const std::optional<std::string>& artifact, const std::vector<Json>& contracts);

}  // namespace vantor::runtime::subagents::spawner
