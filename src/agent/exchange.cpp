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

const ChatExchangeRequest& PreparedSessionAgentTurn::request() const {
  return std::visit([](const auto& held) -> const ChatExchangeRequest& { return held.request; },
                    form);
}

}  // namespace vantor::agent
