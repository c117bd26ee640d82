#pragma once

// The system voices of MiniMax speech models, compiled into the program as a JSON
// document {"generated_at", "source_file", "total", "voices": [rows]}. Each row holds
// "index", "language_zh", "language_en", "language_boost", "voice_id" and, where known,
// "voice_name" and "gender_hint". Only "voices" is read; the table is parsed again on
// every use.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.h"

namespace vantor::voice_service {

// The table's text.
std::string_view minimax_system_voice_table();

// The table's rows grouped by their "language_boost", each group in row order: the
// "by_language" view of the document, made from "voices" so no row is written twice.
Json by_language(const Json& voices);

// One voice list item per row that has a "voice_id", in table order: "id", "value",
// "voiceId", "voice_id"; "name", "title" ("voice_name", else the id); "status" "ready";
// "source" "system"; "provider" "minimax"; "systemVoice" true; "language",
// "languageBoost", "language_boost"; "languageZh", "language_zh"; "languageEn",
// "language_en"; "genderHint", "gender_hint" (a missing row field gives ""). A table
// that does not parse or has no "voices" array gives an empty list.
std::vector<Json> minimax_system_voice_list_items();

// The same items parsed from any table text (for the built-in table and its tests).
std::vector<Json> system_voice_list_items_from_table(std::string_view table);

// Appends, in table order, each system voice item whose id is not yet in `seen_ids`,
// adding its id there; the caller's earlier items keep their places.
void append_minimax_system_voices(std::vector<Json>& voices, std::unordered_set<std::string>& seen_ids);

}  // namespace vantor::voice_service
