#include "agent/exchange.h"

namespace vantor::agent {

namespace {

struct ExchangeKindTexts {
  std::string_view summary;
  std::string_view status;
  std::string_view checkpoint;
};

const ExchangeKindTexts& exchange_kind_texts(ChatExchangeKind kind) {
  static const ExchangeKindTexts texts[] = {
      {"Chat response completed", "正在分析输入并生成回答。", "chat-send"},
      {"Runtime query completed", "正在规划并调用模型生成响应。", "runtime-query"},
      {"Session bridge message completed", "正在处理会话桥接消息。", "session-bridge"},
      {"Assistant daemon handled request", "正在处理助手守护消息。", "assistant-daemon"},
      {"AI run completed", "正在执行 Kestrix 运行。", "kestrix-run"},
      {"Wander brainstorm completed", "正在生成漫步选题结果。", "wander-brainstorm"},
  };
  auto index = static_cast<std::size_t>(kind);
  return texts[index < std::size(texts) ? index : 0];
}

}  // namespace

std::string_view default_completion_summary(ChatExchangeKind kind) {
  return exchange_kind_texts(kind).summary;
}

std::string_view completion_status_text(ChatExchangeKind kind) {
  return exchange_kind_texts(kind).status;
}

std::string_view exchange_checkpoint_type(ChatExchangeKind kind) {
  return exchange_kind_texts(kind).checkpoint;
}

PreparedSessionAgentTurn PreparedSessionAgentTurn::kestrix_run(KestrixRunTurn turn) {
  return chat(std::move(turn.request));
}

PreparedSessionAgentTurn PreparedSessionAgentTurn::assistant_daemon(AssistantDaemonTurn turn) {
  return chat(std::move(turn.request));
}

KestrixRunTurn KestrixRunTurn::new_with_user_persistence(std::string_view run_name, std::string session_id,
                                                         std::string message, std::optional<std::string> title,
                                                         bool persist_user_message) {
  ChatExchangeRequest request;
  request.message = std::move(message);
  request.display_content = "Vantor 执行 · " + std::string(run_name);
  request.session_id = std::move(session_id);
  request.completion_summary = "Vantor completed " + std::string(run_name);
  request.session_title = title ? std::move(*title) : std::string("Vantor");
  request.persist_user_message = persist_user_message;
  request.turn_kind = ChatExchangeKind::KestrixRun;
  return KestrixRunTurn{std::move(request)};
}

PreparedWanderTurn PreparedWanderTurn::new_turn(std::string session_id, std::string message,
                                                ai_model_manager::ModelOverrides model_overrides) {
  ChatExchangeRequest request;
  request.message = std::move(message);
  request.display_content = "Wander 漫步";
  request.session_id = std::move(session_id);
  request.completion_summary = "Wander brainstorm completed";
  request.session_title = "Wander Deep Think";
  request.model_overrides = std::move(model_overrides);
  request.persist_user_message = true;
  request.turn_kind = ChatExchangeKind::WanderBrainstorm;
  return PreparedWanderTurn{std::move(request)};
}

AssistantDaemonTurn AssistantDaemonTurn::new_turn(std::string_view channel_label, std::string session_id,
                                                  std::string message) {
  ChatExchangeRequest request;
  request.message = std::move(message);
  request.display_content = "助手请求 · " + std::string(channel_label);
  request.session_id = std::move(session_id);
  request.completion_summary = "Assistant daemon handled " + std::string(channel_label);
  request.session_title = "Assistant · " + std::string(channel_label);
  request.persist_user_message = true;
  request.turn_kind = ChatExchangeKind::AssistantDaemon;
  return AssistantDaemonTurn{std::move(request)};
}

const ChatExchangeRequest& PreparedSessionAgentTurn::request() const {
  return std::visit([](const auto& held) -> const ChatExchangeRequest& { return held.request; },
                    form);
}

}  // namespace vantor::agent
