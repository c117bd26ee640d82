#pragma once

// The history that seeds a model turn or a resumed session, built from the session's
// runtime bundle, the store's chat messages and the transcript with its compaction
// boundaries. Runtime messages are {"role": "user"|"assistant", "content": text}. None
// of these operations changes anything.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::session_runtime {

inline constexpr const char* kInitialContextHeader = "[Session initial context]";
inline constexpr const char* kResumeSummaryHeader = "[Session resume summary]";
inline constexpr const char* kResumeSummaryClosing =
    "Use this archived context together with the recent messages below.";

// Whether `message` is one of the session's history: a user or assistant message of it.
inline bool is_history_message_of(const store::ChatMessageRecord& message, std::string_view session_id) {
  return message.session_id == session_id && (message.role == "user" || message.role == "assistant");
}

// The session's user and assistant messages (exact id and role), copies ordered by
// createdAt in timestamp order, ties in store order.
std::vector<store::ChatMessageRecord> chat_messages_for_session(const store::AppStore& store, std::string_view session_id);

// {"role", "content"} of the record, plus its "metadata" when it has one.
Json runtime_history_message_from_chat_record(store::ChatMessageRecord record);

// The stored message as a runtime message, or nothing when it must not enter a history:
// other roles, blank content and the runtime's own status notes are left out; a user
// message gets the block of its explicitly referenced assets.
std::optional<Json> canonical_history_message(const Json& message);
// The same, taking the message over: one already in that form is moved, not rebuilt.
std::optional<Json> canonical_history_message(Json&& message);
// Whether canonical_history_message gives the message back unchanged: {"role", "content"}
// alone, an assistant's or a user's that is no status note, with trimmed, non-empty text.
bool is_canonical_history_message(const Json& message);

// The newest `keep` messages, preceded by the note as a user message when older
// messages were cut off and the note is not blank.
std::vector<Json> bundle_messages_for_runtime(const std::vector<Json>& messages,
                                              const std::optional<std::string>& summary_note,
                                              std::size_t keep);

// "[Session resume summary]" note of the session's first context record that folded
// messages away; nothing when there is none.
std::optional<std::string> session_resume_summary_note(const store::AppStore& store, std::string_view session_id);

// The messages that seed a turn: the initial-context note, the resume-summary note when
// the window cut messages off, and the newest `keep` messages, taken from the bundle
// when `state` is given and it has usable messages, else from the store. Never fails.
std::vector<Json> runtime_context_messages_for_session(const AppState* state, const store::AppStore& store,
                                                       std::string_view session_id, std::size_t keep);

// The messages for resuming a session from its transcript: after the last compaction
// boundary, its preserved messages and everything after it, with its summary as note.
// A session without transcript entries falls back to the store path above.
Result<std::vector<Json>> transcript_resume_messages(const AppState& state, const store::AppStore& store,
                                                     std::string_view session_id, std::size_t keep);

}  // namespace vantor::session_runtime
