#pragma once

// The read side of the account import: everything stored for one account, the health
// answer of the import API, two text utilities and the memory lookup of the
// memory-candidate sync.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

// The account named by the payload's "accountId" (or, when absent, "id"): its catalog
// entry, profile, posts (newest first), media, comments, learning state and texts.
Result<Json> account_detail(AppState& state, const Json& payload);

// Batch limit, account count, per-platform view and the import API's route templates.
Result<Json> accounts_health(AppState& state);

// The whole file as UTF-8 text; empty on any failure.
std::string read_text_if_exists(const std::filesystem::path& path);

// The text, or its first `max_chars` characters followed by "\n...[truncated]".
std::string truncate_for_prompt(std::string_view text, std::size_t max_chars);

// The id of the first active memory whose source carries this "candidateHash".
Result<std::optional<std::string>> find_active_memory_by_candidate_hash(AppState& state, std::string_view hash);

}  // namespace vantor::accounts
