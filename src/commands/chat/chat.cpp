#include "commands/chat/chat.h"

#include <csignal>

#include <utf8proc.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/manager.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "agent/chat.h"
#include "agent/chat_run_state.h"
#include "agent/chat_send_store.h"
#include "base/clock.h"
#include "chat_attachments/registry.h"
#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/style_definition.h"
#include "record_io/codec.h"
#include "runtime/approval_runtime.h"
#include "runtime/contracts/runtime_events.h"
#include "skills/session_state.h"
#include "state/managed_handle.h"
#include "diagnostics/debug_trace.h"
#include "events/runtime_events.h"
#include "http_utils/text.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"

namespace vantor::commands::chat {

namespace {

std::string payload_text_or(const Json& payload, std::string_view key, std::string_view fallback) {
  if (payload.is_object()) {
    auto found = payload.find(std::string(key));
    if (found != payload.end() && found->is_string()) return found->get<std::string>();
  }
  return std::string(fallback);
}

Result<void> write_ui_log(AppState& state, const Json& payload) {
  const std::string scope = payload_text_or(payload, "scope", "unknown");
  const std::string event = payload_text_or(payload, "event", "unknown");
  std::string text = "null";
  if (auto value = payload_field(payload, "payload")) text = dump_compact(*value);
  if (char_count(text) > 240) text = std::string(take_chars(text, 240)) + "...";
  append_debug_trace_state(state, fmt::format("[runtime][ui] scope={} event={} payload={}", scope, event, text));
  return {};
}

// The session a cancel names: its "sessionId", the payload itself when it is a bare
// text, else the most recently updated session ("" when the store cannot be read).
std::string cancel_session_id(AppState& state, const Json& payload) {
  if (auto id = payload_string(payload, "sessionId")) return *id;
  if (payload.is_string()) return payload.get<std::string>();
  auto latest = persistence::with_store(
      state, [](const AppStore& store) { return chat_state::latest_session_id(store); });
  return latest ? *latest : std::string();
}

Result<void> cancel_turn(const state::AppHandle& app, AppState& state, const Json& payload) {
  const std::string session_id = cancel_session_id(state, payload);
  if (auto cancelled = chat_state::request_chat_runtime_cancel(state, session_id); !cancelled) {
    return cancelled;
  }
  events::emit_runtime_task_checkpoint_saved(app, std::nullopt, session_id, "chat.cancelled",
                                             "chat generation cancelled",
                                             Json{{"sessionId", session_id}, {"cancelled", true}});
  return {};
}

// Characters that end an inline mention's name besides white space.
bool is_mention_terminator(char32_t code_point) {
  if (is_unicode_white_space(code_point)) return true;
  switch (code_point) {
    case U'!': case U'"': case U'#': case U'\'': case U'(': case U')': case U',': case U'.':
    case U':': case U';': case U'<': case U'>': case U'?': case U'@': case U'[': case U']':
    case U'！': case U'（': case U'）': case U'，': case U'：': case U'；': case U'？':
    case U'。': case U'《': case U'》': case U'【': case U'】':
      return true;
    default:
      return false;
  }
}

constexpr std::size_t kMentionNameMaxChars = 64;

std::string mention_key(std::string_view name) {
  return http_utils::text::unicode_lower(trim_text(name));
}

}  // namespace

std::optional<Json> clear_stale_task_hints_from_metadata(const Json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  Json cleaned = metadata;
  if (!agent::chat::remove_task_hint_keys(cleaned)) return std::nullopt;
  return cleaned;
}

std::vector<std::string> extract_inline_asset_mention_names(std::string_view text) {
  std::vector<std::string> names;
  std::vector<std::string> keys;
  std::size_t pos = 0;
  bool in_name = false;
  std::string name;
  std::size_t name_chars = 0;
  auto finish_name = [&] {
    std::string trimmed(trim_text(name));
    std::string key = mention_key(trimmed);
    if (!trimmed.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      names.push_back(trimmed);
      keys.push_back(std::move(key));
    }
    name.clear();
    name_chars = 0;
    in_name = false;
  };
  while (pos < text.size()) {
    utf8proc_int32_t code_point = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
    std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
    std::string_view character = text.substr(pos, step);
    pos += step;
    if (!in_name) {
      if (code_point == U'@') in_name = true;
      continue;
    }
    if (length > 0 && is_mention_terminator(static_cast<char32_t>(code_point))) {
      finish_name();
      if (code_point == U'@') in_name = true;
      continue;
    }
    name.append(character);
    if (++name_chars == kMentionNameMaxChars) finish_name();
  }
  if (in_name) finish_name();
  return names;
}

std::vector<Json> merge_inline_asset_mentions_from_store(const AppStore& store, std::string_view message,
                                                         std::string_view display_text,
                                                         std::vector<Json> asset_references) {
  std::vector<std::string> names = extract_inline_asset_mention_names(message);
  for (auto& name : extract_inline_asset_mention_names(display_text)) names.push_back(std::move(name));
  for (const auto& name : names) {
    const std::string key = mention_key(name);
    bool picked = std::any_of(asset_references.begin(), asset_references.end(), [&](const Json& reference) {
      auto found = reference.is_object() ? reference.find("name") : reference.end();
      return reference.is_object() && found != reference.end() && found->is_string() &&
             mention_key(found->get_ref<const std::string&>()) == key;
    });
    if (picked) continue;
    const SubjectRecord* match = nullptr;
    std::size_t matches = 0;
    for (const auto& subject : store.subjects) {
      if (mention_key(subject.name) == key) {
        match = &subject;
        ++matches;
      }
    }
    if (matches == 1) {
      asset_references.push_back(Json{{"type", "asset"}, {"assetId", match->id}, {"name", match->name}});
    }
  }
  return asset_references;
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

template <class Reader>
std::vector<Json> references_from(const Json& payload, std::string_view key, Reader reader) {
  std::vector<Json> references;
  auto list = payload_field(payload, key);
  if (!list || !list->is_array()) return references;
  for (const Json& item : *list) {
    if (auto reference = reader(item)) references.push_back(std::move(*reference));
  }
  return references;
}

// The task intent of a send: the hints' "taskIntent", else a guess from keywords.
std::optional<std::string> send_task_intent(const Json& payload, std::string_view message,
                                            std::string_view display_text) {
  if (auto hints = payload_field(payload, "taskHints"); hints && hints->is_object()) {
    if (auto intent = payload_string(*hints, "taskIntent")) return intent;
  }
  const std::string text = http_utils::text::unicode_lower(std::string(message) + "\n" + std::string(display_text));
  static const std::pair<std::string_view, std::vector<std::string_view>> groups[] = {
      {"video", {"视频", "video", "mp4"}},
      {"image", {"图片", "图像", "封面", "配图", "image"}},
      {"voice", {"语音", "声音", "音频", "tts", "voice", "audio"}},
  };
  for (const auto& [intent, keywords] : groups) {
    for (std::string_view keyword : keywords) {
      if (text.find(keyword) != std::string::npos) return std::string(intent);
    }
  }
  return std::nullopt;
}

std::optional<std::string> mentioned_member(const Json& payload) {
  auto mention = payload_field(payload, "memberMention");
  if (!mention || !mention->is_object()) return std::nullopt;
  for (std::string_view key : {"advisorId", "id"}) {
    auto found = mention->find(key);
    if (found == mention->end() || !found->is_string()) continue;
    std::string_view id = trim_text(found->get_ref<const std::string&>());
    if (id.empty()) return std::nullopt;
    return std::string(id);
  }
  return std::nullopt;
}

std::optional<Json> send_attachment(const Json& payload) {
  if (auto list = payload_field(payload, "attachments"); list && list->is_array() && !list->empty()) return *list;
  if (auto single = payload_field(payload, "attachment")) return *single;
  return std::nullopt;
}

// Step 7 of a send: a Kestrix session's first chat starts the style-definition
// interview.
Result<void> start_kestrix_style_definition(AppState& state, const std::string& session_id,
                                            const agent::chat::ChatSendSkillServices& skills) {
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
  auto updated = agent::chat::activate_kestrix_style_definition_skill(state, session_id, skills);
  if (!updated) return fail(updated.error());
  if (*updated) {
    append_debug_log_state(state,
                           fmt::format("[runtime][skills][chat][{}] auto_activated=kestrix-style-definition", session_id));
  }
  return {};
}

Result<void> send_message(const std::shared_ptr<const state::AppHandle>& shared_app, AppState& state,
                          const Json& payload) {
  const state::AppHandle& app = *shared_app;
  const std::uint64_t started = static_cast<std::uint64_t>(now_ms());
  const std::optional<std::string> requested_id = payload_string(payload, "sessionId");
  const std::string message = payload_text_or(payload, "message", "");
  const std::string display = payload_text_or(payload, "displayContent", message);
  const agent::chat::ChatSendSkillServices skills = agent::chat::chat_send_skill_services();

  std::optional<std::string> title;
  if (!requested_id) {
    std::string_view trimmed = trim_text(display);
    title = trimmed.empty() ? std::string("New Chat") : std::string(take_chars(trimmed, 15));
  }
  auto touched = agent::chat::touch_chat_session_for_send(state, requested_id, title);
  if (!touched) return fail(touched.error());
  const std::string session_id = std::move(*touched);
  const std::string timing_label = "chat:send:" + session_id;
  log_timing_event(state, "ai", timing_label, "chat:send-message:start", started,
                   "chars=" + std::to_string(char_count(message)));

  if (auto hints = payload_field(payload, "taskHints"); hints && hints->is_object()) {
    const std::vector<std::string> names = skills::session_state::requested_skill_names_from_legacy_metadata(*hints);
    if (auto applied = agent::chat::apply_chat_task_hints_to_session(state, session_id, *hints, names, skills); !applied) {
      return applied;
    }
    if (!names.empty()) {
      append_debug_log_state(state, fmt::format("[runtime][skills][chat][{}] requested={}", session_id,
                                                fmt::join(names, ",")));
    }
  } else if (auto cleared = agent::chat::clear_stale_session_task_hints(state, session_id); !cleared) {
    return cleared;
  }

  if (auto started_interview = start_kestrix_style_definition(state, session_id, skills); !started_interview) {
    return started_interview;
  }

  auto snapshot = agent::chat::chat_skill_activation_snapshot(state, session_id, skills);
  if (snapshot) {
    append_debug_log_state(state, agent::chat::skill_activation_trace_line(session_id, *snapshot));
  } else if (!snapshot.error().is(ErrorKind::not_found)) {
    return fail(snapshot.error());
  }

  std::vector<Json> knowledge = references_from(payload, "knowledgeReferences", knowledge_reference_from_item);
  std::vector<Json> assets = references_from(payload, "assetReferences", asset_reference_from_item);
  auto merged = agent::chat::merge_inline_asset_mentions_in_store(state, message, display, std::move(assets),
                                                                  &merge_inline_asset_mentions_from_store);
  if (!merged) return fail(merged.error());
  assets = std::move(*merged);
  const std::optional<std::string> intent = send_task_intent(payload, message, display);
  const std::optional<std::string> member = mentioned_member(payload);

  std::optional<std::optional<Json>> saved_metadata;
  if (member || !knowledge.empty() || intent || !assets.empty()) {
    agent::chat::TurnContextInput scope{member, session_id, knowledge, assets, intent};
    auto saved = agent::chat::apply_message_scope_to_session(state, scope, skills);
    if (!saved) return fail(saved.error());
    saved_metadata = std::move(*saved);
  }

  const std::optional<Json> attachment = send_attachment(payload);
  if (auto stored = persist_chat_user_message_before_run(state, session_id, message, display, attachment, member,
                                                         knowledge, assets, intent);
      !stored) {
    // The scope written for this message must not outlive it.
    if (saved_metadata) (void)agent::chat::restore_chat_session_metadata(state, *saved_metadata, session_id);
    return stored;
  }

  const Json* model_config = nullptr;
  if (payload.is_object()) {
    if (auto found = payload.find("modelConfig"); found != payload.end()) model_config = &*found;
  }
  agent::ChatExchangeRequest request =
      agent::chat::build_chat_send_turn(session_id, message, display, model_config, attachment);
  // The user's message is in the store already; the exchange stores only the answer.
  request.persist_user_message = false;
  auto completed = agent::chat::run_chat_send_turn(shared_app, state,
                                                   agent::PreparedSessionAgentTurn::chat(std::move(request)), message);

  if (saved_metadata) {
    if (auto restored = agent::chat::restore_chat_session_metadata(state, *saved_metadata, session_id); !restored) {
      return restored;
    }
  }
  if (!completed) return fail(completed.error());
  if (session_id.starts_with("context-session:kestrix:")) {
    state::emit_best_effort(app, "kestrix:runner-message", completed->payload ? *completed->payload : Json(nullptr));
  }
  if (auto committed = chat_sessions_wander::commit_chat_attachments_state(state, attachment, session_id); !committed) {
    return committed;
  }
  log_timing_event(state, "ai", timing_label, "chat:send-message:done", started, std::string("status=ok"));
  return {};
}

Result<void> start_chat(const std::shared_ptr<const state::AppHandle>& app, AppState& state, const ChannelCall& call) {
  const std::string message = payload_text_or(call.payload, "message", "");
  Json payload{{"message", message},
               {"displayContent", payload_text_or(call.payload, "displayContent", message)},
               {"modelConfig", payload_field(call.payload, "modelConfig").value_or(Json(nullptr))}};
  return handle_send_channel(app, state, ChannelCall("chat:send-message", std::move(payload), call.caller));
}

Result<void> confirm_tool(const state::AppHandle& app, AppState& state, const Json& payload) {
  runtime::contracts::RuntimeApprovalResolutionPayload answer;
  if (auto read = record_io::from_value<runtime::contracts::RuntimeApprovalResolutionPayload>(payload)) {
    answer = std::move(*read);
  } else {
    answer.call_id = payload_string(payload, "callId").value_or(make_id("call"));
    auto confirmed = payload_field(payload, "confirmed");
    answer.confirmed = confirmed && confirmed->is_boolean() && confirmed->get<bool>();
  }
  auto by_call = runtime::approval_runtime::resolve_runtime_approval_by_call_id(state, answer.call_id, answer.confirmed);
  if (!by_call) return fail(by_call.error());
  auto by_id = runtime::approval_runtime::resolve_runtime_approval_by_approval_id(state, answer.call_id, answer.confirmed);
  if (!by_id) return fail(by_id.error());
  // The answer belongs to the session whose call waited for it.
  std::optional<std::string> approval_session;
  if (*by_call && (*by_call)->session_id) approval_session = (*by_call)->session_id;
  if (!approval_session && *by_id && (*by_id)->session_id) approval_session = (*by_id)->session_id;
  auto session_id =
      agent::chat::record_tool_confirmation_result(state, answer.call_id, answer.confirmed, answer, approval_session);
  if (!session_id) return fail(session_id.error());
  events::emit_runtime_tool_result(app, *session_id, answer.call_id, "confirmation", answer.confirmed,
                                   answer.confirmed ? "用户已确认执行" : "用户已取消执行");
  return {};
}

}  // namespace

Result<void> check_model_config_caller(const Json& payload, ChannelCaller caller) {
  if (caller != ChannelCaller::agent || !payload.is_object()) return {};
  auto found = payload.find("modelConfig");
  if (found == payload.end() || !found->is_object()) return {};
  if (ai_model_manager::overrides_name_endpoint_or_key(&*found)) return fail(std::string(kAgentModelEndpointOverride));
  return {};
}

Result<void> handle_send_channel(const std::shared_ptr<const state::AppHandle>& app, AppState& state,
                                 const ChannelCall& call) {
  if (call.channel == "chat:send-message" || call.channel == "ai:start-chat") {
    if (auto checked = check_model_config_caller(call.payload, call.caller); !checked) return checked;
  }
  if (call.channel == "chat:send-message") return send_message(app, state, call.payload);
  if (call.channel == "ai:start-chat") return start_chat(app, state, call);
  if (call.channel == "chat:confirm-tool" || call.channel == "ai:confirm-tool") {
    return confirm_tool(*app, state, call.payload);
  }
  if (call.channel == "debug:ui-log") return write_ui_log(state, call.payload);
  if (call.channel == "chat:cancel" || call.channel == "ai:cancel") return cancel_turn(*app, state, call.payload);
  return {};
}

}  // namespace vantor::commands::chat
