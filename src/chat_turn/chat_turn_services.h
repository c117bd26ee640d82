#pragma once

// Helpers the chat-turn store operations share with the session runtime store, the
// interactive chat runtime and the chat send pipeline. Each one works on a store the
// caller has already locked and never takes the store lock itself.
//
// These are the smallest versions those modules' operations need, kept here until the
// modules exist; they carry the modules' own names so that the modules take them over.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::chat_turn {

// ---- Session look-up and lineage ----------------------------------------------------

// The first session of "chatSessions" whose id equals `session_id` byte for byte;
// deleted and archived sessions are not passed over. Null when there is none.
const store::ChatSessionRecord* find_chat_session(const store::AppStore& store, std::string_view session_id);
store::ChatSessionRecord* find_chat_session(store::AppStore& store, std::string_view session_id);

// ---- Messages -----------------------------------------------------------------------

// {"content": content, "role": role}.
Json canonical_text_message(std::string_view role, std::string_view content);

// The messages a model turn sees as context: unchanged when they are no more than
// `limit`; otherwise the last `limit` of them, preceded by a user message holding the
// summary when one is given and not blank. Empty input gives an empty list.
std::vector<Json> bundle_messages_for_runtime(const std::vector<Json>& messages,
                                              const std::optional<std::string>& summary,
                                              std::size_t limit);

// The context messages of a session built from the store alone (no runtime bundle):
// its user and assistant messages ("role", "content" and "metadata" when present) with
// the resume summary through bundle_messages_for_runtime, preceded by the session's
// "initialContext" when its metadata holds a non-blank one.
std::vector<Json> runtime_context_messages_for_session(const store::AppStore& store,
                                                       std::string_view session_id,
                                                       std::size_t limit);

// The system-prompt section that lists the session's files and media for tools. The
// resource catalogue of a session is not built yet, so no section results for now.
std::optional<std::string> session_resources_prompt_for_session(const store::AppStore& store,
                                                                std::string_view session_id,
                                                                std::size_t limit);

// ---- Session records appended by a turn ---------------------------------------------

// Appends a transcript record with a fresh "transcript-<ms>" id and the current epoch
// milliseconds; no lineage.
// A shared `content` is held as it is: the record shares it with its other holders.
void append_session_transcript(store::AppStore& store, std::string_view session_id,
                               std::string_view record_type, std::string_view role,
                               SharedText content, Json payload);

}  // namespace vantor::chat_turn
