#pragma once

// The records that cross the boundary of the shared session agent turn: the request of
// one exchange with its kind, the prepared turn callers hand in, and the outcome they
// get back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/shared_text.h"
#include "runtime_records/runtime_task.h"

namespace vantor::agent {

// Which road an exchange came by; stored as one byte, in this order.
enum class ChatExchangeKind : std::uint8_t {
  ChatSend = 0,
  RuntimeQuery = 1,
  SessionBridge = 2,
  AssistantDaemon = 3,
  KestrixRun = 4,
  WanderBrainstorm = 5,
};

// "Chat response completed", "Runtime query completed", …: the completion summary of
// an exchange that names none of its own.
std::string_view default_completion_summary(ChatExchangeKind kind);
// "正在分析输入并生成回答。", …: the progress text the completion announcement carries.
std::string_view completion_status_text(ChatExchangeKind kind);
// "chat-send", "runtime-query", "session-bridge", "assistant-daemon", "kestrix-run",
// "wander-brainstorm": the checkpoint type a persisted exchange records.
std::string_view exchange_checkpoint_type(ChatExchangeKind kind);

// The input of one exchange.
struct ChatExchangeRequest {
  std::string message;          // the text given to the model
  std::string display_content;  // the text shown as the user's message; source of titles
  std::optional<std::string> session_id;
  std::optional<std::string> completion_summary;  // absent: the kind's default
  std::optional<std::string> session_title;       // for a session the persistence creates
  std::optional<Json> attachment;                 // one attachment object or a list
  ai_model_manager::ModelOverrides model_overrides;  // the request's own model choice
  bool persist_user_message = true;
  ChatExchangeKind turn_kind = ChatExchangeKind::ChatSend;
  bool kestrix_context_session = false;  // the id begins "context-session:kestrix:"
};

struct KestrixRunTurn;
struct AssistantDaemonTurn;

// A session agent turn ready to run. The chat form holds only the request; the routed
// form (runtime queries) carries the routing decision beside it.
struct PreparedSessionAgentTurn {
  struct Chat {
    ChatExchangeRequest request;
  };
  struct Routed {
    runtime_records::IntentRoute route;
    ChatExchangeRequest request;
    Json route_value;
    std::optional<Json> orchestration_metadata;
  };
  std::variant<Chat, Routed> form;

  static PreparedSessionAgentTurn chat(ChatExchangeRequest request) {
    return PreparedSessionAgentTurn{Chat{std::move(request)}};
  }
  static PreparedSessionAgentTurn kestrix_run(KestrixRunTurn turn);
  static PreparedSessionAgentTurn assistant_daemon(AssistantDaemonTurn turn);

  // The request, whichever form carries it.
  const ChatExchangeRequest& request() const;
};

// A Kestrix run in a session: shown as "Vantor 执行 · <run name>", summarised as
// "Vantor completed <run name>", titling a new session with `title` (else "Vantor").
struct KestrixRunTurn {
  ChatExchangeRequest request;

  static KestrixRunTurn new_with_user_persistence(std::string_view run_name, std::string session_id,
                                                  std::string message, std::optional<std::string> title,
                                                  bool persist_user_message);
};

// A wander brainstorm's model call; run by the wander turn, which stores nothing.
struct PreparedWanderTurn {
  ChatExchangeRequest request;

  static PreparedWanderTurn new_turn(std::string session_id, std::string message,
                                     ai_model_manager::ModelOverrides model_overrides);
};

// A message that reached the assistant daemon through one of its channels.
struct AssistantDaemonTurn {
  ChatExchangeRequest request;

  static AssistantDaemonTurn new_turn(std::string_view channel_label, std::string session_id, std::string message);
};

// What every step of one turn shares, settled once before the model runs: the session,
// its runtime mode and the settings the model route is resolved from.
struct ChatExchangeContext {
  Json settings = Json::object();  // copy of the store's settings at the start of the turn
  std::string session_id;
  std::string runtime_mode;
  // Would route the message to the Kestrix onboarding interview; no context sets it.
  bool onboarding_due = false;
};

// A session id and the title an exchange gave it.
struct SessionTitleUpdate {
  std::string session_id;
  std::string title;

  bool operator==(const SessionTitleUpdate&) const = default;
};

// The outcome of the shared session agent turn.
struct SessionAgentTurnExecution {
  std::string session_id;  // the session the exchange was persisted into
  SharedText response;     // the assistant's final answer, shared with the stored one
  std::optional<SessionTitleUpdate> title_update;
  bool streamed = true;  // the runtime already streamed the answer to the front end
};

// What a chat send hands back to its channel handler: optionally a JSON payload; the
// chat send turn itself always returns it without one.
struct CompletedChatSendTurn {
  std::optional<Json> payload;
};

}  // namespace vantor::agent
