#include "agent/model_tasks.h"

#include "provider_runtime/config_runtime.h"
#include "provider_runtime/model_calls.h"

namespace vantor::agent {

Result<std::string> run_model_text_task_with_settings(const Json& settings,
                                                      const ai_model_manager::ModelOverrides& overrides,
                                                      std::string_view prompt) {
  const auto config = provider_runtime::resolve_chat_config(settings, overrides);
  if (!config) return fail(std::string(provider_runtime::kNoChatModelConfigured));
  return provider_runtime::invoke_chat_by_protocol(config->protocol, config->base_url, config->api_key,
                                                   config->model_name, prompt);
}

}  // namespace vantor::agent
