#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The fire-and-forget chat channels: sending a message, starting a chat, answering a
// tool confirmation, cancelling a running turn and the front end's debug line. Callers
// do not wait for a value: outcomes reach the front end as events, the handler reports
// only success or an error text.
namespace vantor::commands::chat {

// The refusal of a chat turn for which the agent names an endpoint or a key.
inline constexpr std::string_view kAgentModelEndpointOverride =
    "对话请求不能由智能体指定模型 endpoint 或 API Key（modelConfig 的 baseURL / apiKey）；请使用用户在设置中配置的模型";

// Refuses, with kAgentModelEndpointOverride, a "modelConfig" from the agent that names a
// base URL or a key; the user's own requests may (their stored keys still stay on their
// origins, see ai_model_manager::check_route_request_endpoint). For the channels that
// still read their payload raw; a send checks its decoded request the same way.
Result<void> check_model_config_caller(const Json& payload, ChannelCaller caller);

// A channel outside its set succeeds at once and does nothing. A send returns after
// the whole turn; the handle is shared with the turn's detached follow-ups. A send's
// payload is read once into its request: a key the send does not know, or a value of the
// wrong kind, is refused naming the field, before anything is stored.
Result<void> handle_send_channel(const std::shared_ptr<const state::AppHandle>& app, AppState& state,
                                 const ChannelCall& call);

// One picked knowledge item as the reference stored with the message; nothing for an
// item without a usable "id".
std::optional<Json> knowledge_reference_from_item(const Json& item);

// One picked asset-library subject as {"type": "asset", "assetId", "name"?}; nothing
// for an item without a usable "id".
std::optional<Json> asset_reference_from_item(const Json& item);

// A copy of the metadata object without the 24 task-hint keys, when it held any of them;
// nothing for metadata without them or that is no object.
std::optional<Json> clear_stale_task_hints_from_metadata(const Json& metadata);

// Stores the user's message of a send before its turn runs, with metadata holding the
// message's references (a mentioned member first, then knowledge, then assets) and its
// task intent. Fails only with the store lock's error.
Result<void> persist_chat_user_message_before_run(AppState& state, std::string_view session_id,
                                                  std::string_view message, std::string_view display_text,
                                                  const std::optional<Json>& attachment,
                                                  const std::optional<std::string>& member_advisor_id,
                                                  const std::vector<Json>& knowledge_references,
                                                  const std::vector<Json>& asset_references,
                                                  const std::optional<std::string>& task_intent);

}  // namespace vantor::commands::chat
