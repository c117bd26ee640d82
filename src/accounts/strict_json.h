#pragma once

// The strict readers of the account import's JSON: catalog.json and the request bodies.
// A key given twice or a member of the wrong type makes the whole document unreadable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::accounts {

// The text as one JSON object, duplicate keys refused.
Result<Json> parse_strict_object(std::string_view text);

// Each leaves `out` as it is when the key is missing (or, for the optionals, null) and
// fails when the member has another type.
Result<void> read_strict_text(const Json& object, const char* key, std::string& out);
Result<void> read_strict_optional_text(const Json& object, const char* key, std::optional<std::string>& out);
Result<void> read_strict_i64(const Json& object, const char* key, std::int64_t& out);
Result<void> read_strict_optional_i64(const Json& object, const char* key, std::optional<std::int64_t>& out);

}  // namespace vantor::accounts
