#pragma once

// A chat message as its send reads it, decoded once from the "chat:send-message" request,
// and what the send derives from the message itself: the task intent and the subjects
// the text mentions inline.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "store/app_store.h"

namespace vantor::agent::chat {

struct ChatSendRequest {
  std::optional<std::string> session_id;  // trimmed, never blank; none: a new session
  std::string message;                    // the text sent to the model, as given
  std::string display_content;            // the text shown in the transcript (the message unless given)
  ai_model_manager::ModelOverrides model_overrides;  // this message's own model choice
  std::optional<Json> task_hints;         // an object: the hints of this one message
  std::vector<Json> knowledge_references;  // {"type": "knowledge", "knowledgeId", …} per picked item
  std::vector<Json> asset_references;      // {"type": "asset", "assetId", "name"?} per picked subject
  std::optional<std::string> member_advisor_id;  // the mentioned team member, trimmed
  std::optional<Json> attachment;          // one attachment value or a list of them
};

// The task intent of a send: its hints' "taskIntent" (trimmed, when not blank), else a
// guess from the message and the display text ("video", "image" or "voice" by keyword).
std::optional<std::string> send_task_intent(const ChatSendRequest& request);

// The names written after an at sign in the text, in order of first appearance (at most
// 64 characters each; compared trimmed and lower-cased, the first spelling kept).
std::vector<std::string> extract_inline_asset_mention_names(std::string_view text);

// The asset references with the subjects the message and the display text mention
// inline appended: a name already picked, or one that matches no subject or several,
// adds nothing. The caller holds the store lock.
std::vector<Json> merge_inline_asset_mentions_from_store(const store::AppStore& store, std::string_view message,
                                                         std::string_view display_text,
                                                         std::vector<Json> asset_references);

}  // namespace vantor::agent::chat
