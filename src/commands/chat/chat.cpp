#include "commands/chat/chat.h"

#include <csignal>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "agent/chat.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "agent/chat_send_store.h"
#include "base/clock.h"
#include "chat_attachments/registry.h"
#include "commands/sessions/session_requests.h"
#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/style_definition.h"
#include "record_io/codec.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "runtime/approval_runtime.h"
#include "event_contracts/runtime_events.h"
#include "skills/session_state.h"
#include "state/managed_handle.h"
#include "diagnostics/debug_trace.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"
#include "session_manager/session_records.h"
#include "state/app_state.h"

namespace vantor::commands::chat {
namespace {

// "chat:send-message" as it comes over the wire; "ai:start-chat" takes the same keys.
struct ChatSendPayload {
  std::optional<std::string> session_id;
  std::string message;
  std::optional<std::string> display_content;
  std::optional<ai_model_manager::ModelOverrides> model_config;
  std::optional<record_io::JsonObject> task_hints;
  std::vector<Json> knowledge_references;  // the picked items, as the page holds them
  std::vector<Json> asset_references;
  std::optional<record_io::JsonObject> member_mention;
  std::optional<std::vector<Json>> attachments;
  std::optional<Json> attachment;
};

// "debug:ui-log": where on the page, what happened, and what came with it (any value).
struct UiLogRequest {
  std::optional<std::string> scope;
  std::optional<std::string> event;
  std::optional<Json> payload;
};

// "chat:confirm-tool", "ai:confirm-tool": the call answered (a new id when not given)
// and the user's answer (no when not given).
struct ConfirmToolRequest {
  std::optional<std::string> call_id;
  std::optional<bool> confirmed;
};

// "chat:cancel", "ai:cancel" in their object form; the bare session id is the other.
using CancelRequest = record_io::SessionIdRequest;

}  // namespace
}  // namespace vantor::commands::chat

namespace vantor {

VANTOR_RECORD(commands::chat::ChatSendPayload, "ChatSendPayload",
    optional("sessionId", &R::session_id), defaulted("message", &R::message),
    optional("displayContent", &R::display_content), optional("modelConfig", &R::model_config),
    optional("taskHints", &R::task_hints), defaulted("knowledgeReferences", &R::knowledge_references),
    defaulted("assetReferences", &R::asset_references), optional("memberMention", &R::member_mention),
    optional("attachments", &R::attachments), optional("attachment", &R::attachment));

VANTOR_RECORD(commands::chat::UiLogRequest, "UiLogRequest",
    optional("scope", &R::scope), optional("event", &R::event), optional("payload", &R::payload));

VANTOR_RECORD(commands::chat::ConfirmToolRequest, "ConfirmToolRequest",
    optional("callId", &R::call_id), optional("confirmed", &R::confirmed));

}  // namespace vantor

namespace vantor::commands::chat {

namespace {

Result<void> write_ui_log(AppState& state, const UiLogRequest& request) {
  std::string text = request.payload ? dump_compact(*request.payload) : std::string("null");
  if (char_count(text) > 240) text = std::string(take_chars(text, 240)) + "...";
  append_debug_trace_state(state, fmt::format("[runtime][ui] scope={} event={} payload={}",
                                              request.scope.value_or("unknown"), request.event.value_or("unknown"), text));
  return {};
}

// The session a cancel names: its "sessionId" or the bare id it is (trimmed), else the
// most recently updated session ("" when the store cannot be read).
Result<std::string> cancel_session_id(AppState& state, const Json& request) {
  std::optional<std::string> named;
  if (request.is_string()) {
    auto bare = record_io::read_bare_text_request(request);
    if (!bare) return fail(std::move(bare.error()));
    named = std::move(*bare);
  } else {
    auto read = sessions::read_keyed_session_request<CancelRequest>(request);
    if (!read) return fail(std::move(read.error()));
    named = std::move(read->session_id);
  }
  if (named) return std::move(*named);
  auto latest =
      persistence::with_store(state, [](const store::AppStore& store) { return session_manager::latest_session_id(store); });
  return latest ? *latest : std::string();
}

Result<void> cancel_turn(const state::AppHandle& app, AppState& state, const std::string& session_id) {
  if (auto cancelled = interactive_runtime_shared::request_chat_runtime_cancel(state, session_id); !cancelled) {
    return cancelled;
  }
  events::emit_runtime_task_checkpoint_saved(app, std::nullopt, session_id, "chat.cancelled",
                                             "chat generation cancelled",
                                             Json{{"sessionId", session_id}, {"cancelled", true}});
  return {};
}

}  // namespace

std::optional<Json> clear_stale_task_hints_from_metadata(const Json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  Json cleaned = metadata;
  if (!agent::chat::remove_task_hint_keys(cleaned)) return std::nullopt;
  return cleaned;
}

Result<void> persist_chat_user_message_before_run(AppState& state, std::string_view session_id,
                                                  std::string_view message, std::string_view display_text,
                                                  const std::optional<Json>& attachment,
                                                  const std::optional<std::string>& member_advisor_id,
                                                  const std::vector<Json>& knowledge_references,
                                                  const std::vector<Json>& asset_references,
                                                  const std::optional<std::string>& task_intent) {
  Json references = Json::array();
  if (member_advisor_id && !is_blank(*member_advisor_id)) {
    references.push_back(Json{{"type", "member"},
                              {"memberId", std::string(trim_text(*member_advisor_id))},
                              {"routeMode", "respond"}});
  }
  for (const Json& reference : knowledge_references) references.push_back(reference);
  for (const Json& reference : asset_references) references.push_back(reference);
  std::optional<std::string> intent;
  if (task_intent && !is_blank(*task_intent)) intent = std::string(trim_text(*task_intent));

  std::optional<Json> metadata;
  if (!references.empty()) {
    metadata = Json{{"references", std::move(references)},
                    {"explicitKnowledgeRefs", Json(knowledge_references)},
                    {"explicitAssetRefs", Json(asset_references)}};
    if (intent) (*metadata)["taskIntent"] = *intent;
  } else if (intent) {
    metadata = Json{{"taskIntent", *intent}};
  }
  return agent::chat::append_chat_user_message(state, session_id, message, display_text, attachment, metadata);
}

std::optional<Json> knowledge_reference_from_item(const Json& item) {
  auto id = payload_string(item, "id");
  if (!id) return std::nullopt;
  Json reference{{"type", "knowledge"}, {"knowledgeId", *id}};
  for (std::string_view key :
       {"title", "sourceKind", "summary", "cover", "sourceUrl", "folderPath", "rootPath", "updatedAt"}) {
    if (auto text = payload_string(item, key)) reference[std::string(key)] = *text;
  }
  if (auto tags = item.find("tags"); tags != item.end() && tags->is_array()) {
    Json kept = Json::array();
    for (const Json& tag : *tags) {
      if (auto text = payload_value_as_string(tag)) kept.push_back(*text);
    }
    if (!kept.empty()) reference["tags"] = std::move(kept);
  }
  if (auto count = item.find("fileCount"); count != item.end() && count->is_number_integer() &&
                                           (count->is_number_unsigned() ? count->get<std::uint64_t>() <=
                                                                              static_cast<std::uint64_t>(INT64_MAX)
                                                                        : true)) {
    reference["fileCount"] = *count;
  }
  if (auto flag = item.find("hasTranscript"); flag != item.end() && flag->is_boolean()) {
    reference["hasTranscript"] = *flag;
  }
  return reference;
}

std::optional<Json> asset_reference_from_item(const Json& item) {
  auto id = payload_string(item, "id");
  if (!id) return std::nullopt;
  Json reference{{"type", "asset"}, {"assetId", *id}};
  if (auto name = payload_string(item, "name")) reference["name"] = *name;
  return reference;
}

namespace {

// Step 7 of a send: a Kestrix session's first chat starts the style-definition
// interview.
Result<void> start_kestrix_style_definition(AppState& state, const std::string& session_id) {
  auto kestrix = agent::chat::session_is_kestrix_mode(state, session_id);
  if (!kestrix) return fail(kestrix.error());
  if (!*kestrix) return {};
  auto onboarding = kestrix_profile::load_kestrix_onboarding_state(state);
  if (!onboarding) return fail(onboarding.error());
  if (kestrix_profile::kestrix_style_definition_already_handled(*onboarding)) return {};
  auto marked = kestrix_profile::mark_kestrix_style_definition_started(state, session_id, "first-kestrix-chat",
                                                                       /*restart=*/false);
  if (!marked) return fail(marked.error());
  std::optional<std::string> activated_at;
  std::optional<std::string> completed_at = payload_string(*marked, "completedAt");
  if (auto skill = payload_field(*marked, "styleDefinitionSkill"); skill && skill->is_object()) {
    activated_at = payload_string(*skill, "activatedAt");
  }
  if (!activated_at || completed_at) return {};
  auto updated = agent::chat::activate_kestrix_style_definition_skill(state, session_id);
  if (!updated) return fail(updated.error());
  if (*updated) {
    append_debug_log_state(state,
                           fmt::format("[runtime][skills][chat][{}] auto_activated=kestrix-style-definition", session_id));
  }
  return {};
}

// The request of a send, read once: every key the wire form knows, each of its kind.
Result<agent::chat::ChatSendRequest> read_chat_send_request(const Json& payload) {
  auto wire = record_io::read_request<ChatSendPayload>(payload);
  if (!wire) return fail(std::move(wire.error()));
  agent::chat::ChatSendRequest request;
  request.session_id = normalize_optional_string(std::move(wire->session_id));
  request.message = std::move(wire->message);
  request.display_content = wire->display_content.value_or(request.message);
  if (wire->model_config) request.model_overrides = std::move(*wire->model_config);
  if (wire->task_hints) request.task_hints = std::move(wire->task_hints->value);
  for (const Json& item : wire->knowledge_references) {
    if (auto reference = knowledge_reference_from_item(item)) request.knowledge_references.push_back(std::move(*reference));
  }
  for (const Json& item : wire->asset_references) {
    if (auto reference = asset_reference_from_item(item)) request.asset_references.push_back(std::move(*reference));
  }
  // The mentioned member: its "advisorId" when that is a text, else its "id"; blank is none.
  if (wire->member_mention) {
    const Json& mention = wire->member_mention->value;
    for (std::string_view key : {"advisorId", "id"}) {
      auto found = mention.find(key);
      if (found == mention.end() || !found->is_string()) continue;
      request.member_advisor_id = normalize_optional_string(found->get<std::string>());
      break;
    }
  }
  if (wire->attachments && !wire->attachments->empty()) {
    request.attachment = Json(std::move(*wire->attachments));
  } else {
    request.attachment = std::move(wire->attachment);
  }
  return request;
}

Result<void> send_message(const std::shared_ptr<const state::AppHandle>& shared_app, AppState& state,
                          agent::chat::ChatSendRequest request) {
  const state::AppHandle& app = *shared_app;
  const std::uint64_t started = static_cast<std::uint64_t>(now_ms());
  const std::string& message = request.message;
  const std::string& display = request.display_content;

  std::optional<std::string> title;
  if (!request.session_id) {
    std::string_view trimmed = trim_text(display);
    title = trimmed.empty() ? std::string("New Chat") : std::string(take_chars(trimmed, 15));
  }
  // From here on a stop the user asks for stops this send, also before its turn begins;
  // one asked before does not. A new session is marked once it has its id.
  std::optional<interactive_runtime_shared::ChatSendMark> send_mark;
  if (request.session_id) send_mark.emplace(state, *request.session_id);
  // A message sent to an archived chat continues it: the chat comes back with its
  // history, rather than start over under the same id and leave that history where no
  // list shows it.
  if (request.session_id) {
    if (auto restored = session_manager::restore_archived_session(state, *request.session_id); !restored) {
      return fail("这个对话已归档，恢复它时出错：" + restored.error().message());
    }
  }
  // A message without task hints clears those an earlier one left in the same change.
  auto touched = agent::chat::touch_chat_session_for_send(state, request.session_id, title,
                                                          /*clear_stale_hints=*/!request.task_hints);
  if (!touched) return fail(touched.error());
  const std::string session_id = std::move(*touched);
  if (!send_mark || send_mark->session_id() != session_id) send_mark.emplace(state, session_id);
  const std::string timing_label = "chat:send:" + session_id;
  log_timing_event(state, "ai", timing_label, "chat:send-message:start", started,
                   "chars=" + std::to_string(char_count(message)));

  if (const auto& hints = request.task_hints) {
    const std::vector<std::string> names = skills::session_state::requested_skill_names_from_legacy_metadata(*hints);
    if (auto applied = agent::chat::apply_chat_task_hints_to_session(state, session_id, *hints, names); !applied) {
      return applied;
    }
    if (!names.empty()) {
      append_debug_log_state(state, fmt::format("[runtime][skills][chat][{}] requested={}", session_id,
                                                fmt::join(names, ",")));
    }
  }

  if (auto started_interview = start_kestrix_style_definition(state, session_id); !started_interview) {
    return started_interview;
  }

  auto snapshot = agent::chat::chat_skill_activation_snapshot(state, session_id);
  if (snapshot) {
    append_debug_log_state(state, agent::chat::skill_activation_trace_line(session_id, *snapshot));
  } else if (!snapshot.error().is(ErrorKind::not_found)) {
    return fail(snapshot.error());
  }

  auto merged = agent::chat::merge_inline_asset_mentions_in_store(state, request);
  if (!merged) return fail(merged.error());
  request.asset_references = std::move(*merged);
  const std::vector<Json>& knowledge = request.knowledge_references;
  const std::vector<Json>& assets = request.asset_references;
  const std::optional<std::string> intent = agent::chat::send_task_intent(request);
  const std::optional<std::string>& member = request.member_advisor_id;

  std::optional<std::optional<Json>> saved_metadata;
  if (member || !knowledge.empty() || intent || !assets.empty()) {
    agent::chat::TurnContextInput scope{member, session_id, knowledge, assets, intent};
    auto saved = agent::chat::apply_message_scope_to_session(state, scope);
    if (!saved) return fail(saved.error());
    saved_metadata = std::move(*saved);
  }

  const std::optional<Json>& attachment = request.attachment;
  if (auto stored = persist_chat_user_message_before_run(state, session_id, message, display, attachment, member,
                                                         knowledge, assets, intent);
      !stored) {
    // The scope written for this message must not outlive it.
    if (saved_metadata) (void)agent::chat::restore_chat_session_metadata(state, *saved_metadata, session_id);
    return stored;
  }

  agent::ChatExchangeRequest exchange =
      agent::chat::build_chat_send_turn(session_id, message, display, request.model_overrides, attachment);
  // The user's message is in the store already; the exchange stores only the answer.
  exchange.persist_user_message = false;
  auto completed = agent::chat::run_chat_send_turn(shared_app, state,
                                                   agent::PreparedSessionAgentTurn::chat(std::move(exchange)), message);

  if (saved_metadata) {
    if (auto restored = agent::chat::restore_chat_session_metadata(state, *saved_metadata, session_id); !restored) {
      return restored;
    }
  }
  if (!completed) return fail(completed.error());
  if (session_id.starts_with("context-session:kestrix:")) {
    state::emit_best_effort(app, "kestrix:runner-message", completed->payload ? *completed->payload : Json(nullptr));
  }
  if (auto committed = vantor::chat_attachments::commit_chat_attachments_state(state, attachment, session_id);
      !committed) {
    return committed;
  }
  log_timing_event(state, "ai", timing_label, "chat:send-message:done", started, std::string("status=ok"));
  return {};
}

// A new chat: the message, its display text and its model choice; every other key of the
// request is dropped, so it always starts a new session.
agent::chat::ChatSendRequest start_chat_request(agent::chat::ChatSendRequest request) {
  agent::chat::ChatSendRequest started;
  started.message = std::move(request.message);
  started.display_content = std::move(request.display_content);
  started.model_overrides = std::move(request.model_overrides);
  return started;
}

Result<void> confirm_tool(const state::AppHandle& app, AppState& state, const ConfirmToolRequest& request) {
  event_contracts::RuntimeApprovalResolutionPayload answer;
  answer.call_id = request.call_id && !is_blank(*request.call_id) ? *request.call_id : make_id("call");
  answer.confirmed = request.confirmed.value_or(false);
  // The approval id the page answers names one prompt and is looked up first; a call id,
  // which the model chooses and which can equal another prompt's approval id, only when
  // no prompt has that approval id. One answer resolves one prompt at most.
  auto resolved = runtime::approval_runtime::resolve_runtime_approval_by_approval_id(state, answer.call_id, answer.confirmed);
  if (!resolved) return fail(resolved.error());
  if (!*resolved) {
    resolved = runtime::approval_runtime::resolve_runtime_approval_by_call_id(state, answer.call_id, answer.confirmed);
    if (!resolved) return fail(resolved.error());
  }
  // The answer belongs to the session whose call waited for it.
  std::optional<std::string> approval_session;
  if (*resolved && (*resolved)->session_id) approval_session = (*resolved)->session_id;
  auto session_id =
      agent::chat::record_tool_confirmation_result(state, answer.call_id, answer.confirmed, answer, approval_session);
  if (!session_id) return fail(session_id.error());
  events::emit_runtime_tool_result(app, *session_id, answer.call_id, "confirmation", answer.confirmed,
                                   answer.confirmed ? "用户已确认执行" : "用户已取消执行");
  return {};
}

}  // namespace

namespace {

Result<void> check_model_overrides_caller(const ai_model_manager::ModelOverrides& overrides, ChannelCaller caller) {
  if (caller == ChannelCaller::agent && overrides.names_endpoint_or_key()) {
    return fail(std::string(kAgentModelEndpointOverride));
  }
  return {};
}

}  // namespace

Result<void> check_model_config_caller(const Json& payload, ChannelCaller caller) {
  if (!payload.is_object()) return {};
  auto found = payload.find("modelConfig");
  if (found == payload.end()) return {};
  return check_model_overrides_caller(ai_model_manager::model_overrides_from_json(&*found), caller);
}

Result<void> handle_send_channel(const std::shared_ptr<const state::AppHandle>& app, AppState& state,
                                 const ChannelCall& call) {
  if (call.channel == "chat:send-message" || call.channel == "ai:start-chat") {
    auto request = read_chat_send_request(call.payload);
    if (!request) return fail(std::move(request.error()));
    if (auto checked = check_model_overrides_caller(request->model_overrides, call.caller); !checked) return checked;
    if (call.channel == "ai:start-chat") *request = start_chat_request(std::move(*request));
    return send_message(app, state, std::move(*request));
  }
  if (call.channel == "chat:confirm-tool" || call.channel == "ai:confirm-tool") {
    // Its keys as the payload accessors read them: an id that is no text is a new one,
    // an answer that is no JSON boolean is no.
    auto request = record_io::read_payload_request<ConfirmToolRequest>(call.payload);
    if (!request) return fail(std::move(request.error()));
    return confirm_tool(*app, state, *request);
  }
  if (call.channel == "debug:ui-log") {
    // Any payload is logged: its "scope" and "event" when they are texts, else "unknown".
    auto request = record_io::read_payload_request<UiLogRequest>(call.payload);
    if (!request) return fail(std::move(request.error()));
    return write_ui_log(state, *request);
  }
  if (call.channel == "chat:cancel" || call.channel == "ai:cancel") {
    auto session_id = cancel_session_id(state, call.payload);
    if (!session_id) return fail(std::move(session_id.error()));
    return cancel_turn(*app, state, *session_id);
  }
  return {};
}

}  // namespace vantor::commands::chat
