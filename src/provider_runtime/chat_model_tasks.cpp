/*
 * Answers one prompt, or a system and a user prompt, by resolving the chat configuration anew on
 * each call and passing it to the matching one-shot model call. Failures of either step come back
 * as the error text of the result.
 */
#include "provider_runtime/chat_model_tasks.h"

#include "provider_runtime/config_runtime.h"
#include "provider_runtime/model_calls.h"

namespace vantor::provider_runtime {

Result<std::string> run_model_text_task_with_settings(const Json& settings,
                                                      const ai_model_manager::ModelOverrides& overrides,
                                                      std::string_view prompt) {
  const auto config = resolve_chat_config(settings, overrides);
  if (!config) return fail(std::string(kNoChatModelConfigured));
  // Only the endpoint, key and model are passed on; a resolved reasoning effort has no effect on
  // the request.
  return invoke_chat_by_protocol(config->protocol, config->base_url, config->api_key, config->model_name, prompt);
}

Result<std::string> run_model_structured_task_with_settings(const Json& settings,
                                                            const ai_model_manager::ModelOverrides& overrides,
                                                            std::string_view system_prompt,
                                                            std::string_view user_prompt, bool require_json) {
  const auto config = provider_runtime::resolve_chat_config(settings, overrides);
  if (!config) return std::unexpected(std::string(kNoChatModelConfigured));
  // require_json alters the OpenAI-compatible and Gemini request bodies; the Anthropic body is the
  // same with or without it.
  return invoke_structured_chat_by_protocol(config->protocol, config->base_url, config->api_key, config->model_name,
                                            system_prompt, user_prompt, require_json);
}

}  // namespace vantor::provider_runtime
