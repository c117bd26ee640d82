#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"

// Strict typed reading of the small records logging keeps in files and receives from
// the diagnostics service. Errors are worded like the reader of the rest of the system
// ("missing field `id`", "invalid type: integer `5`, expected a string").
namespace vantor::logging::json_read {

// "invalid type: <what the value is>, expected <expected>".
std::string invalid_type(const Json& value, std::string_view expected);

// Fails unless `value` is an object; `what` names the record ("struct X").
Result<const Json*> require_object(const Json& value, std::string_view what);

// A required member: "missing field `key`" when absent.
Result<std::string> required_string(const Json& object, const std::string& key);
Result<bool> required_bool(const Json& object, const std::string& key);
Result<std::int64_t> required_i64(const Json& object, const std::string& key);

// An optional text member; null counts as absent.
Result<std::optional<std::string>> optional_string(const Json& object, const std::string& key);

}  // namespace vantor::logging::json_read
