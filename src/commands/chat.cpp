#include "commands/chat.h"

#include <csignal>

#include <utf8proc.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "agent/chat_run_state.h"
#include "agent/chat_send_store.h"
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

Result<void> cancel_turn(const shell::AppHandle& app, AppState& state, const Json& payload) {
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
  return agent::chat::persist_chat_user_message(state, session_id, message, display_text, attachment, metadata);
}

Result<void> handle_send_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call) {
  if (call.channel == "debug:ui-log") return write_ui_log(state, call.payload);
  if (call.channel == "chat:cancel" || call.channel == "ai:cancel") return cancel_turn(app, state, call.payload);
  // The model turn and the confirmation record come with the chat pipeline; until then
  // a send says so rather than vanish.
  if (call.channel == "chat:send-message" || call.channel == "ai:start-chat" || call.channel == "chat:confirm-tool" ||
      call.channel == "ai:confirm-tool") {
    return fail(fmt::format("`{}` is not available in this build", call.channel));
  }
  return {};
}

}  // namespace vantor::commands::chat
