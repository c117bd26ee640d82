#pragma once

// Recording a finished exchange in its chat session: the chat messages with their reply
// metadata, the transcript records, the exchange checkpoint, the context record, and
// afterwards the session's runtime bundle.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/exchange.h"
#include "base/json.h"
#include "base/result.h"
#include "base/shared_text.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::agent::persistence {

// ---- Reply data read from a session's metadata ------------------------------------

// The member who answers: from an "activeSpeaker" object of type "member" ("memberId",
// else "speakerId"), else from a "single-turn" member mention ("advisorId"). The object
// holds "type" "member", "memberId", "displayName" ("成员" when blank), and "avatar" and
// "memberSkillRef" when not blank; all texts trimmed.
std::optional<Json> member_reply_actor_from_session_metadata(const Json& metadata);

// The "explicitKnowledgeRefs" elements with a usable "knowledgeId", normalised; absent
// when the key is missing, no array, or yields nothing.
std::optional<std::vector<Json>> knowledge_references_from_session_metadata(const Json& metadata);

// The "explicitAssetRefs" elements with a usable asset id ("assetId", else "id"),
// normalised to {"type": "asset", "assetId", "name"?}; absent like the knowledge list.
std::optional<std::vector<Json>> asset_references_from_session_metadata(const Json& metadata);

// The runtime mode of a session: "video-editor" or "audio-editor" from its
// "agentProfile", else the mode of its context type (metadata, else the id), else
// "chat".
std::string session_runtime_mode(const store::ChatSessionRecord& session);

// {"responsePreview": the first 80 characters of the response, "runtimeMode": mode}.
Json exchange_checkpoint_payload(std::string_view response, std::string_view runtime_mode);

// ---- The exchange store step -------------------------------------------------------

struct ChatExchangeInput {
  std::string session_id;
  std::optional<std::string> title;
  std::string summary;
  bool persist_user_message = false;
  std::string user_message;
  std::string display_text;
  std::optional<Json> attachment;
  // Shared by the answer's message and transcript record.
  SharedText response;
  ChatExchangeKind turn_kind = ChatExchangeKind::ChatSend;
  // Marks kept in the stored answer's metadata beside the references (an answer cut
  // by the output limit: {"incomplete": true, "reason": ..., "finishReason": ...}).
  std::optional<Json> answer_marks;
  // The bundle of the session named `session_id` already ends with this answer (the
  // turn's runtime wrote it): the exchange gathers no messages for it.
  bool bundle_ends_with_answer = false;
};

struct ChatExchangeOutputs {
  std::string session_id;
  std::optional<SessionTitleUpdate> title_update;
  std::string runtime_mode;
  // The session's messages for its bundle, {"content", "metadata"?, "role"} in store
  // order, when the bundle is to be written with them.
  bool bundle_to_write = false;
  std::vector<Json> bundle_messages;
};

// In one hold of the store lock: finds or creates the session, settles its title,
// stamps it, appends the user message (when asked) and the answer with their reply
// metadata, their transcript records and the exchange checkpoint, and refreshes the
// context record. Every message gets an id of its own, also within one millisecond.
void persist_chat_exchange_store_update(store::AppStore& store, const ChatExchangeInput& input,
                                    ChatExchangeOutputs& outputs);

struct ChatExchangePersistenceStage {
  std::string session_id;
  std::optional<SessionTitleUpdate> title_update;
  // The store holds the exchange but the disk could not take it (a full disk, an
  // unwritable data folder): the round's error, `kAnswerNotSavedTitle` and the save's
  // reason. The next save that succeeds writes it.
  std::optional<Error> not_on_disk;
};

// Runs the exchange store step (a turn other than a chat send without a title titles a
// new session after the first 15 characters of its display text) and then rewrites the
// session's runtime bundle unless it already ends with this answer. The store is written
// to disk before it returns, so an exchange the front end is told about survives a crash
// right after; when that write fails, `not_on_disk` says so. A failed bundle save is
// ignored: the store's files hold the answer, and the next exchange rewrites the bundle
// from them. Fails only with the store lock's error.
Result<ChatExchangePersistenceStage> persist_chat_exchange(
    AppState& state, const ChatExchangeContext& context, std::string_view user_message,
    std::string_view display_text, const std::optional<Json>& attachment,
    SharedText response, bool persist_user_message, ChatExchangeKind turn_kind,
    std::string summary, std::optional<std::string> title, std::optional<Json> answer_marks = std::nullopt);

// A turn that failed after the model had begun its answer (a stream cut off or stalled):
// the text so far is kept in the session as the assistant's message, its metadata
// marking it {"incomplete": true, "error": the turn's error}, after the user message
// when the turn stores that one itself. Nothing is kept for a blank text. Written to
// disk before it returns, as a finished exchange is; when that write fails, it answers
// the round's error, made as a finished exchange's `not_on_disk` is, with the turn's
// error after the save's reason. Fails only with the store lock's error.
struct IncompleteAnswer {
  std::string session_id;
  bool persist_user_message = false;
  std::string user_message;
  std::string display_text;
  std::optional<Json> attachment;
  std::string partial_text;
  std::string error;
};
Result<std::optional<Error>> persist_incomplete_answer(AppState& state, const IncompleteAnswer& answer);

// ---- Post-exchange maintenance -------------------------------------------------------

// The status the new maintenance status starts from: the given one, else the copy in
// the settings, else the default status.
Json maintenance_status_store_read(const store::AppStore& store, std::optional<Json> status);
Result<Json> maintenance_status_store_read(const AppState& state,
                                                   std::optional<Json> status);

// Drops the settings copy of the status and mirrors its "nextScheduledAt" into the
// Kestrix state's nextMaintenanceAt.
Result<void> maintenance_status_store_update(AppState& state, const Json& status);

// Postpones the next memory maintenance pass after an exchange: 20 minutes from now for
// a response under 1,201 characters, else 5 minutes. Writes the status file of the
// workspace first and mirrors the time into the store only when that worked.
Result<void> update_post_exchange_maintenance(AppState& state, std::string_view response);

}  // namespace vantor::agent::persistence
