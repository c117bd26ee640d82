#include "agent/provider.h"

#include <mutex>

namespace vantor::agent::provider {

namespace {

struct InstalledResponseStage {
  std::mutex mutex;
  ChatExchangeResponseStage stage;
};

InstalledResponseStage& installed_response_stage() {
  static InstalledResponseStage installed;
  return installed;
}

}  // namespace

void set_chat_exchange_response_stage(ChatExchangeResponseStage stage) {
  auto& installed = installed_response_stage();
  std::lock_guard lock(installed.mutex);
  installed.stage = std::move(stage);
}

Result<std::string> resolve_chat_exchange_response_stage(const shell::AppHandle* app,
                                                         AppState& state,
                                                         const ChatExchangeResponseInput& input) {
  ChatExchangeResponseStage stage;
  {
    auto& installed = installed_response_stage();
    std::lock_guard lock(installed.mutex);
    stage = installed.stage;
  }
  if (!stage) return fail(std::string(kInteractiveRuntimeUnavailable));
  return stage(app, state, input);
}

}  // namespace vantor::agent::provider
