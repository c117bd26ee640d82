#include "agent/chat.h"

#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "agent/chat_title.h"
#include "agent/postprocess.h"
#include "base/async.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::agent::chat {

namespace {

constexpr std::string_view kKestrixContextPrefix = "context-session:kestrix:";
constexpr std::string_view kChatSessionSource = "chat-session";

struct InstalledKestrixOutputServices {
  std::mutex mutex;
  KestrixOutputServices services;
};

InstalledKestrixOutputServices& installed_kestrix_output_services() {
  static InstalledKestrixOutputServices installed;
  return installed;
}

}  // namespace

ChatExchangeRequest build_chat_send_turn(std::optional<std::string> session_id, std::string message,
                                         std::string display_content, ai_model_manager::ModelOverrides model_overrides,
                                         std::optional<Json> attachment) {
  ChatExchangeRequest request;
  request.kestrix_context_session = session_id && session_id->starts_with(kKestrixContextPrefix);
  request.message = std::move(message);
  request.display_content = std::move(display_content);
  request.session_id = std::move(session_id);
  request.attachment = std::move(attachment);
  request.model_overrides = std::move(model_overrides);
  request.persist_user_message = true;
  request.turn_kind = ChatExchangeKind::ChatSend;
  return request;
}

bool session_is_kestrix_mode(const store::AppStore& store, std::string_view session_id) {
  return session_manager::resolve_runtime_mode_for_session(store, session_id) == "kestrix";
}

Result<bool> session_is_kestrix_mode(const AppState& state, std::string_view session_id) {
  return vantor::persistence::with_store(
      state, [&](const store::AppStore& store) { return session_is_kestrix_mode(store, session_id); });
}

Result<CompletedChatSendTurn> run_chat_send_turn(std::shared_ptr<const state::AppHandle> app,
                                                 AppState& state, const PreparedSessionAgentTurn& turn,
                                                 std::string_view message) {
  auto execution = agent_loop::execute_prepared_session_agent_turn(app, state, turn);
  if (!execution) return fail(execution.error());
  const ChatExchangeRequest& request = turn.request();
  if (app) {
    auto announced = postprocess::emit_session_agent_completion(*app, state, *execution,
                                                                ChatExchangeKind::ChatSend);
    if (!announced) return fail(announced.error());
  }
  agent::spawn_chat_session_auto_title(app, execution->session_id, request.display_content,
                                            request.attachment, request.model_overrides);

  auto kestrix = session_is_kestrix_mode(state, execution->session_id);
  if (!kestrix) return fail(kestrix.error());
  if (*kestrix) {
    spawn_kestrix_chat_postprocess(app, std::string(message), execution->session_id, execution->response,
                                   request.display_content);
  }
  return CompletedChatSendTurn{};
}

Json build_kestrix_chat_postprocess(std::string artifact_kind, std::string session_id,
                                    std::string display_content, std::vector<Json> artifacts) {
  Json list = Json::array();
  for (auto& artifact : artifacts) list.push_back(std::move(artifact));
  return Json{{"artifactKind", std::move(artifact_kind)},
              {"artifacts", std::move(list)},
              {"displayContent", std::move(display_content)},
              {"sessionId", std::move(session_id)}};
}

void set_kestrix_output_services(KestrixOutputServices services) {
  auto& installed = installed_kestrix_output_services();
  std::lock_guard lock(installed.mutex);
  installed.services = std::move(services);
}

void run_kestrix_chat_postprocess(const state::AppHandle& app, std::string_view message,
                                  std::string_view session_id, std::string_view response,
                                  std::string_view display_content) {
  KestrixOutputServices services;
  {
    auto& installed = installed_kestrix_output_services();
    std::lock_guard lock(installed.mutex);
    services = installed.services;
  }
  AppState* state = state::managed_state(app);
  if (!state || !services.detect_artifact_kind || !services.save_outputs) {
    std::cerr << "[Kestrix chat postprocess] failed to save outputs\n";
    return;
  }
  std::string kind = services.detect_artifact_kind(message, kChatSessionSource);
  auto saved = services.save_outputs(*state, kind, session_id, message, response, kChatSessionSource);
  if (!saved) {
    std::cerr << "[Kestrix chat postprocess] failed to save outputs\n";
    return;
  }
  state::emit_best_effort(app, "kestrix:runner-message",
                          build_kestrix_chat_postprocess(std::move(kind), std::string(session_id),
                                                         std::string(display_content), std::move(*saved)));
}

void spawn_kestrix_chat_postprocess(std::shared_ptr<const state::AppHandle> app, std::string message,
                                    std::string session_id, std::string response,
                                    std::string display_content) {
  if (!app) return;
  base::post_blocking([app = std::move(app), message = std::move(message),
                          session_id = std::move(session_id), response = std::move(response),
                          display_content = std::move(display_content)] {
    run_kestrix_chat_postprocess(*app, message, session_id, response, display_content);
  });
}

}  // namespace vantor::agent::chat
