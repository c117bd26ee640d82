#pragma once

// The provider stage of the shared session agent turn: the one call that turns the
// user's message into the assistant's final answer by running the interactive runtime
// of the session's model route. The runtimes live above this layer, so start-up
// installs the stage; without one every turn fails plainly.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::agent::provider {

inline constexpr std::string_view kInteractiveRuntimeUnavailable =
    "interactive runtime is not available";

// What the stage is given of one exchange.
struct ChatExchangeResponseInput {
  std::optional<std::string> session_id;
  std::string message;
  std::optional<Json> attachment;
  std::string runtime_mode;
  const Json* model_config = nullptr;  // the payload's "modelConfig", borrowed
};

// Answers the final response text or the runtime's error text. `app` may be null for
// turns that run without a front end.
using ChatExchangeResponseStage = std::function<Result<std::string>(
    const shell::AppHandle* app, AppState& state, const ChatExchangeResponseInput& input)>;

// Replaces the installed stage (an empty function removes it).
void set_chat_exchange_response_stage(ChatExchangeResponseStage stage);

// Runs the installed stage; "interactive runtime is not available" without one.
Result<std::string> resolve_chat_exchange_response_stage(const shell::AppHandle* app,
                                                         AppState& state,
                                                         const ChatExchangeResponseInput& input);

}  // namespace vantor::agent::provider
