#pragma once

// Readers of voice list items: the JSON objects that the gateway, the subjects and the
// built-in system table produce. An item is known by its id and its status; nothing here
// rewrites an item.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::voice_service {

// The first non-blank text of "voice_id", "voiceId", "id", "value", trimmed; else the
// same inside the item's "data" object.
std::optional<std::string> voice_list_item_id(const Json& item);
// The first non-blank text of "name", "title", "voiceName", trimmed; else the same
// inside "data".
std::optional<std::string> voice_list_item_name(const Json& item);

// False when the item's "status" (else the one inside "data"), trimmed and
// ASCII-lowercased, is "error", "failed", "deleted", "canceled", "cancelled" or
// "dead_lettered"; true otherwise, also without a status.
bool voice_list_item_is_usable(const Json& item);

// Flattens a list answer: an array gives its elements; a value with an item id gives
// itself; else the first non-empty result of "voices", "items", "data", "results".
std::vector<Json> voice_list_items_from_value(const Json& value);

// True when the model is blank once trimmed; otherwise when the voice names a target
// model (voice_target_tts_model) equal to the model as model keys.
bool voice_mapping_matches_model(const Json& voice, std::string_view model);

// The text as a JSON string, or null without one.
Json text_or_null(const std::optional<std::string>& text);

// A gateway body as JSON, or {"raw": text} when it is not JSON.
Json voice_body_value(std::string_view body);

}  // namespace vantor::voice_service
