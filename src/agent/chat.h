#pragma once

// The chat send turn: a message from the chat window becomes one run of the shared
// session agent turn, followed by the completion announcement and the detached
// follow-ups (automatic title, and for Kestrix sessions the saving of the answer as
// Kestrix run outputs).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/exchange.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::agent::chat {

// The request of a chat send: no summary or title of its own, the user message stored
// by the exchange, kind chat send, and the Kestrix context flag when the id's first 24
// bytes are "context-session:kestrix:".
ChatExchangeRequest build_chat_send_turn(std::optional<std::string> session_id, std::string message,
                                         std::string display_content, ai_model_manager::ModelOverrides model_overrides,
                                         std::optional<Json> attachment);

// Whether the session's runtime mode is exactly "kestrix" (read under the store lock).
bool session_is_kestrix_mode(const store::AppStore& store, std::string_view session_id);
Result<bool> session_is_kestrix_mode(const AppState& state, std::string_view session_id);

// Runs the turn, announces its completion, starts the title task and, for a Kestrix
// session, the Kestrix chat postprocess; returns without waiting for either. `message`
// is the payload's message as sent (only the postprocess uses it). A failed turn or
// announcement is returned as its error text and starts nothing.
Result<CompletedChatSendTurn> run_chat_send_turn(std::shared_ptr<const state::AppHandle> app,
                                                 AppState& state, const PreparedSessionAgentTurn& turn,
                                                 std::string_view message);

// {"artifactKind", "artifacts", "displayContent", "sessionId"}.
Json build_kestrix_chat_postprocess(std::string artifact_kind, std::string session_id,
                                    std::string display_content, std::vector<Json> artifacts);

// What the postprocess needs of the Kestrix channel area, installed at start-up.
struct KestrixOutputServices {
  // (text, source) -> artifact kind.
  std::function<std::string(std::string_view, std::string_view)> detect_artifact_kind;
  // (state, kind, session id, message, response, source) -> saved artifact records.
  std::function<Result<std::vector<Json>>(AppState&, std::string_view, std::string_view,
                                          std::string_view, std::string_view, std::string_view)>
      save_outputs;
};
void set_kestrix_output_services(KestrixOutputServices services);

// The postprocess body: saves the answer as Kestrix outputs of the "chat-session"
// source and emits "kestrix:runner-message" with what was saved; a failure only writes
// "[Kestrix chat postprocess] failed to save outputs" to standard error.
void run_kestrix_chat_postprocess(const state::AppHandle& app, std::string_view message,
                                  std::string_view session_id, std::string_view response,
                                  std::string_view display_content);

// Runs the postprocess on the blocking pool, detached.
void spawn_kestrix_chat_postprocess(std::shared_ptr<const state::AppHandle> app, std::string message,
                                    std::string session_id, std::string response,
                                    std::string display_content);

}  // namespace vantor::agent::chat
