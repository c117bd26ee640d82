#pragma once

// Reading a wander model's answer into the canonical wander result. Models answer in
// fences, with prose around the JSON, with camelCase keys or with the whole answer as
// text inside a field; everything here turns such answers into one shape. All functions
// are pure and never fail.

#include <optional>
#include <string_view>

#include "base/json.h"

namespace vantor::wander {

// The JSON value found in a model answer: the whole trimmed text, else the text without
// leading "```json" / "```" and trailing "```" fences, else the slice from the first
// "{" to the last "}". Absent for a blank answer or when none of these parses. Any JSON
// value may come back, not only objects.
std::optional<Json> parse_wander_json_payload(std::string_view answer);

// One canonical option {content_direction, direction_frame, topic{connections, title}}
// from any JSON value; missing data becomes empty texts and the connections [1].
Json normalize_wander_option(const Json& value);

// The canonical result from any JSON value: the single-choice shape, or with
// `multi_choice` the options shape (1 to 3 options, the first copied to the top level,
// selected_index 0). An answer nested as JSON text in "content_direction" is unwrapped.
Json normalize_wander_result(const Json& value, bool multi_choice);

}  // namespace vantor::wander
