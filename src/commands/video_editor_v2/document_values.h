#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "manuscript_package/package_json.h"

// Loose reading of the workbench's JSON documents and payloads: a value of the wrong
// type counts as absent and takes the default, never an error.
namespace vantor::commands::video_editor_v2 {

// The member as a signed 64-bit integer when it is a JSON integer in range; absent for
// a fraction, a text, a larger number, a missing key or a holder that is not an object.
std::optional<std::int64_t> integer_at(const Json& holder, std::string_view key);
std::int64_t integer_or(const Json& holder, std::string_view key, std::int64_t fallback);

// The member's text when it is a JSON string (untrimmed), else the empty text.
std::string text_or_empty(const Json& holder, std::string_view key);

// True when the record's `id` is a JSON string equal to the id.
bool has_text_id(const Json& record, std::string_view id);

// The member when the holder is an object that has it, else null. Never adds a key.
Json* member_mut(Json& holder, std::string_view key);

// Sums and differences of stored times, held at the ends of the signed 64-bit range
// instead of overflowing: the times come from files and payloads and can be anything.
using manuscript_package::json_values::saturating_add_i64;
using manuscript_package::json_values::saturating_sub_i64;

}  // namespace vantor::commands::video_editor_v2
