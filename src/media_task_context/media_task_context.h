#pragma once

// The spoken piece a chat session is working on (its active media task), so that short
// follow-ups such as "继续" carry on with the same script and voice. Reads a store the
// caller has locked; takes no lock and never fails.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/app_store_fwd.h"

namespace vantor::media_task_context {

// The two refusal codes of `validate_voice_speech_payload`.
inline constexpr std::string_view kVoiceMismatchCode = "VOICE_SPEECH_VOICE_MISMATCH";
inline constexpr std::string_view kScriptMismatchCode = "VOICE_SPEECH_SCRIPT_MISMATCH";

// The session's active media task record: the object its metadata keeps under
// "activeMediaTask", else one derived from the session's latest 12 chat messages (a
// media word, a continuation word and a title in "《》" are needed; the subject, its voice
// and the quoted script passages are picked out of the text). Nothing without a session
// id, for an unknown session, or when the messages name no task.
std::optional<Json> active_media_task_for_session(const store::AppStore& store, std::optional<std::string_view> session_id);

// What a "voice:speech" request says that its guard decides on.
struct VoiceSpeechCheck {
  bool allow_script_mismatch = false;  // "allowScriptMismatch" the JSON boolean true
  std::optional<std::string> session_id;  // "sessionId", else "ownerSessionId"
  std::optional<std::string> voice_id;    // "voiceId" (only this key)
  std::optional<std::string> input;       // "input" (only this key)
  // Each segment's text ("input", else "text"), trimmed, in order; none without segments.
  std::optional<std::vector<std::string>> segment_texts;
};

// Accepts a "voice:speech" request, or refuses it with a refusal object (see
// `mismatch_error`) when its "voiceId" differs from the session's task voice or its text
// shares too little with the task's approved script. "allowScriptMismatch": true, no
// session, no task, or too little text to judge all accept.
std::expected<void, Json> validate_voice_speech_payload(const store::AppStore& store, const VoiceSpeechCheck& check);

// The refusal object for one of the two codes: "code", "message", "activeTask" (the
// record's task id, subject, voice, script title and approved text, null when missing)
// and "suggestedFix".
Json mismatch_error(std::string_view code, const Json& record);

// The "Active Media Task:" prompt block of the session's active media task: its id, the
// continuation rules, and the subject, voice, script title and approved script (cut to
// 2,400 characters followed by "...") where the record has them. Empty without a task.
std::string active_media_task_prompt_section(const store::AppStore& store, std::optional<std::string_view> session_id);

// The wording of a text, for comparing a spoken text with a script: only the ASCII
// letters (lower-cased), the ASCII digits and the CJK ideographs U+4E00 to U+9FFF
// remain, in order; blanks, punctuation, kana, full-width forms and other scripts go.
std::string script_match_key(std::string_view text);

// Every overlapping two-character piece of the text, in order, duplicates kept; empty
// for a text of fewer than two characters.
std::vector<std::string> char_grams(std::string_view text);

// The text when it has at most `limit` characters, else its first `limit` characters
// followed by "...".
std::string truncate_chars(std::string_view text, std::size_t limit);

// Appends to `snippets` every passage between an opening mark and the next closing mark
// after it (searching on after each closing mark), trimmed, when it has more than five
// characters and at least one CJK ideograph.
void collect_quoted_snippets(std::string_view text, std::string_view opening, std::string_view closing,
                             std::vector<std::string>& snippets);

}  // namespace vantor::media_task_context
