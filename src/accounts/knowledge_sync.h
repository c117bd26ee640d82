#pragma once

// A knowledge note's transcript (or the failure of its transcription) carried into the
// imported account posts that show the same content: found by the note id, its source
// ids and URLs, written into each matching post file, then the learning state of each
// touched account brought up to date.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

// Adds the trimmed text and its storage-safe stem to the keys; nothing for a blank text.
void push_transcription_candidate(std::set<std::string>& keys, std::string_view text);

// {success, accountsUpdated, postsUpdated, refreshedAccounts}. Each matched post is
// re-read and written back under the accounts root lock, so an import writing the same
// post at the same time loses nothing.
Result<Json> sync_knowledge_transcription_to_accounts(AppState& state, std::string_view note_id, const Json& meta,
                                                      const std::optional<std::string>& transcript,
                                                      const std::optional<std::string>& error);

}  // namespace vantor::accounts
