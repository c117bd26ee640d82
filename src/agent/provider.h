#pragma once

// The provider stage of the shared session agent turn: the one call that turns the
// user's message into the assistant's final answer. It resolves the chat model route
// from the turn's settings snapshot and the message's model overrides, picks the
// interactive runtime of the route's protocol and runs it; a provider that rejects
// direct media input gets one more try with the attachments read through a tool.

#include <optional>
#include <string>
#include <string_view>

#include "agent/exchange.h"
#include "ai_model_manager/manager.h"
#include "base/json.h"
#include "base/result.h"
#include "runtime_records/warm_cache.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::agent::provider {

inline constexpr std::string_view kAppHandleUnavailable = "App handle unavailable for runtime execution";
inline constexpr std::string_view kNoModelConfigured = "当前未配置可用模型";

// The answer of the stage.
struct ChatExchangeResponse {
  std::string text;
  bool streamed = true;  // the runtime already streamed the answer to the front end
  bool from_runtime = true;  // false for a canned reply no model runtime produced
};

// The overrides the turn's route is resolved from: the request's when they choose a
// route of their own (ModelOverrides::names_route), or when the mode is default-like
// ("", "chat", "team", "default", "chatroom", "advisor-discussion"); else none. Without
// a runtime mode of their own they take the context's mode.
ai_model_manager::ModelOverrides chat_model_overrides(std::string_view runtime_mode,
                                                      const ai_model_manager::ModelOverrides& requested);

// True when the attachment (or any element of a list, recursively) asks for direct
// multimodal delivery: "deliveryMode" "direct-input" and a media "kind" or a true
// "requiresMultimodal".
bool attachment_requested_direct_multimodal(const std::optional<Json>& attachment);

// The attachment switched to tool-read delivery after the provider refused direct media.
Json tool_read_fallback_attachment(Json attachment);

// Whether the provider refused direct media input: its code or its own words for the
// failure (the error's facts, not the text made of them) name media it cannot take.
bool rejects_direct_media_input(const Error& error);

// The route the runtimes take for a resolved chat configuration.
ai_model_manager::AiResolvedRoute route_from_chat_config(const runtime_records::ResolvedChatConfig& config);

// The model source a chat turn used, for the error the user is shown when it fails:
// whether the credentials were the cloud service's session or the user's own key.
struct TurnModelSource {
  bool cloud_session = false;
  std::string provider_key;
  std::string model_name;
};

// While one lives, the provider stages run on this thread record the source they
// resolved into it (the latest one wins). Captures nest: the innermost one records.
class TurnModelSourceCapture {
 public:
  TurnModelSourceCapture();
  ~TurnModelSourceCapture();
  TurnModelSourceCapture(const TurnModelSourceCapture&) = delete;
  TurnModelSourceCapture& operator=(const TurnModelSourceCapture&) = delete;

  const std::optional<TurnModelSource>& source() const { return source_; }
  void record(TurnModelSource source) { source_ = std::move(source); }

 private:
  TurnModelSourceCapture* previous_;
  std::optional<TurnModelSource> source_;
};

// Runs the stage. An onboarding reply is answered as it is, not streamed. Fails with
// "App handle unavailable for runtime execution" without `app`, "当前未配置可用模型"
// without a route, "unsupported runtime protocol: <p>" for another protocol, else the
// runtime's first error text unchanged (classified in a debug line).
Result<ChatExchangeResponse> resolve_chat_exchange_response_stage(const state::AppHandle* app, AppState& state,
                                                                  const ChatExchangeContext& context,
                                                                  std::string_view message,
                                                                  const ai_model_manager::ModelOverrides& model_overrides,
                                                                  const std::optional<Json>& attachment,
                                                                  std::optional<std::string> onboarding_reply);

}  // namespace vantor::agent::provider
