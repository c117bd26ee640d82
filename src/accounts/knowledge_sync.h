#pragma once

// What the knowledge library hands to the imported content-platform accounts. The
// account import itself is not part of this build yet: the hand-over answers
// "account transcript sync is not available", and its callers go on without it.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

// Hands a note's transcript (or its failure) to the imported posts it came from.
Result<Json> sync_knowledge_transcription_to_accounts(AppState& state, std::string_view note_id, const Json& meta,
                                                      const std::optional<std::string>& transcript,
                                                      const std::optional<std::string>& error);

}  // namespace vantor::accounts
