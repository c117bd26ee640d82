#pragma once

// The store steps of the chat send, tool-confirmation and cancel channels. Each step is
// one function over the locked store, and one over the application state that runs it
// inside a single `with_store` / `with_store_mut` call: a damaged store lock fails it
// with "状态锁已损坏" and nothing changes; a write step is followed by the usual
// retention and save scheduling, whether or not it changed anything.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/chat_send_request.h"
#include "base/json.h"
#include "base/result.h"
#include "event_contracts/runtime_events.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::agent::chat {

// ---- Task-hint keys -------------------------------------------------------------------

// The 24 keys a message's task hints may set on its session, "taskHints" first.
const std::vector<std::string_view>& task_hint_keys();

// Removes the task-hint keys from a metadata object; true when one was there.
bool remove_task_hint_keys(Json& metadata);

// ---- User message and tool confirmation ---------------------------------------------

// Appends the user's message of a chat send (before the model runs) with its transcript
// record, and stamps the session when it exists; a missing session is not created.
void append_chat_user_message(store::AppStore& store, std::string_view session_id, std::string_view message,
                               std::string_view display_text, const std::optional<Json>& attachment,
                               const std::optional<Json>& metadata);
// The same on the application state; the store is then written to disk at once, so the
// session and the question outlive a crash during the answer.
Result<void> append_chat_user_message(AppState& state, std::string_view session_id, std::string_view message,
                                       std::string_view display_text, const std::optional<Json>& attachment,
                                       const std::optional<Json>& metadata);

// Files the user's confirmation or cancellation of a tool call as a "confirmation" tool
// result and returns the session it went to: the session of the resolved approval when
// it names one, else the most recently updated session ("tool-confirmation" without
// sessions).
std::string record_tool_confirmation_result(store::AppStore& store, std::string_view call_id, bool confirmed,
                                            const event_contracts::RuntimeApprovalResolutionPayload& resolution,
                                            const std::optional<std::string>& approval_session_id);
Result<std::string> record_tool_confirmation_result(
    AppState& state, std::string_view call_id, bool confirmed,
    const event_contracts::RuntimeApprovalResolutionPayload& resolution,
    const std::optional<std::string>& approval_session_id);

// Copies a send's task hints (the whole object under "taskHints" and each task-hint key
// and "initialContext" it holds) and its requested skills ("activeSkills") into the
// session's metadata, which becomes an object in any case, and stamps the session. An
// unknown session changes nothing.
Result<void> apply_chat_task_hints_to_session(store::AppStore& store, std::string_view session_id, const Json& task_hints,
                                         const std::vector<std::string>& requested_skills);
Result<void> apply_chat_task_hints_to_session(AppState& state, std::string_view session_id, const Json& task_hints,
                                         const std::vector<std::string>& requested_skills);

// ---- Send and cancel channel steps ----------------------------------------------------

// The session a cancel without a session id stops: the most recently updated one.
Result<std::string> latest_chat_session_id_in_store(const AppState& state);

// Finds or creates the send's session, stamps it and returns its id. With
// `clear_stale_hints` (a message without task hints) the same change also clears the
// task hints an earlier message left, as `clear_stale_session_task_hints` does.
std::string touch_chat_session_for_send(store::AppStore& store, const std::optional<std::string>& session_id,
                                        const std::optional<std::string>& title, bool clear_stale_hints = false);
Result<std::string> touch_chat_session_for_send(AppState& state, const std::optional<std::string>& session_id,
                                                const std::optional<std::string>& title, bool clear_stale_hints = false);

// Removes task-hint keys an earlier send left in the session's metadata; the session is
// stamped only when one was removed.
void clear_stale_session_task_hints(store::AppStore& store, std::string_view session_id);

// Starts the Kestrix style-definition interview in the session: requests the skill
// "kestrix-style-definition" and limits the operate actions to the four profile
// actions. False when there is no such session.
Result<bool> activate_kestrix_style_definition_skill(store::AppStore& store, std::string_view session_id);
Result<bool> activate_kestrix_style_definition_skill(AppState& state, std::string_view session_id);

// The session's runtime mode and the activation items of its active skills.
struct SkillActivationSnapshot {
  std::string runtime_mode;
  std::vector<std::string> items;
};
Result<SkillActivationSnapshot> chat_skill_activation_snapshot(const store::AppStore& store, std::string_view session_id);
Result<SkillActivationSnapshot> chat_skill_activation_snapshot(const AppState& state, std::string_view session_id);

// The debug trace line of a snapshot.
std::string skill_activation_trace_line(std::string_view session_id, const SkillActivationSnapshot& snapshot);

// The request's asset references completed with the store's subjects its message and
// display text mention inline (merge_inline_asset_mentions_from_store, under the lock).
Result<std::vector<Json>> merge_inline_asset_mentions_in_store(const AppState& state,
                                                               const ChatSendRequest& request);

// What a send's turn context puts into the session for the duration of the turn.
struct TurnContextInput {
  std::optional<std::string> advisor_id;  // a mentioned member
  std::string session_id;
  std::vector<Json> knowledge_references;
  std::vector<Json> asset_references;
  std::optional<std::string> task_intent;
};

// Writes the member mention and speaker, the explicit references and the task intent
// into the session's metadata and returns the metadata it had before (for the
// restore). Fails with "未找到 @ 成员：<id>" or "未找到聊天会话：<id>", changing nothing.
Result<std::optional<Json>> apply_message_scope_to_session(store::AppStore& store, const TurnContextInput& input);
Result<std::optional<Json>> apply_message_scope_to_session(AppState& state, const TurnContextInput& input);

// Puts the metadata saved by apply_message_scope_to_session back (absent stays absent); an unknown
// session changes nothing. The session's updatedAt is left alone.
void restore_chat_session_metadata(store::AppStore& store, const std::optional<Json>& saved, std::string_view session_id);
Result<void> restore_chat_session_metadata(AppState& state, const std::optional<Json>& saved,
                                           std::string_view session_id);

}  // namespace vantor::agent::chat
