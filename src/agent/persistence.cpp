#include "agent/persistence.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "chat_turn/chat_turn_services.h"
#include "persistence/store_access.h"
#include "persistence/store_access_touching.h"
#include "persistence/store_io.h"
#include "provider_runtime/config_runtime.h"
#include "runtime/interactive_recovery.h"
#include "session_runtime/bundles.h"
#include "session_runtime/context_usage.h"
#include "session_runtime/events.h"
#include "session_runtime/runtime_history.h"
#include "session_runtime/session_files.h"
#include "session_manager/chat_state.h"
#include "session_manager/session_manager.h"

namespace vantor::agent::persistence {

namespace {

// A member that is a string with a non-blank trimmed text, trimmed.
std::optional<std::string> usable_text(const Json& object, std::string_view key) {
  return payload_string(object, key);
}

// The member itself when the object has it (of any type); null otherwise.
const Json* present_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

Json reply_actor(std::string member_id, std::optional<std::string> display_name,
                 std::optional<std::string> avatar, std::optional<std::string> skill_ref) {
  Json actor{{"type", "member"},
             {"memberId", std::move(member_id)},
             {"displayName", display_name ? std::move(*display_name) : std::string("成员")}};
  if (avatar) actor["avatar"] = std::move(*avatar);
  if (skill_ref) actor["memberSkillRef"] = std::move(*skill_ref);
  return actor;
}

Json optional_or_null(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

// The store on disk now rather than after the background save's quiet period. A failed
// write leaves the store as it is, and the next save compares against the last one that
// succeeded, so whichever succeeds next writes the answer; until then the round ends with
// the error made here, beginning with the title the page tells in the user's language.
std::optional<Error> write_store_through(AppState& state, std::string_view turn_error = {}) {
  auto written = vantor::persistence::persist_store_now(state);
  if (written) return std::nullopt;
  std::cerr << "[Vantor persist] exchange save failed: " << written.error() << "\n";
  std::string text = std::string(runtime::interactive_recovery::kAnswerNotSavedTitle) + "：" + written.error().message();
  if (!turn_error.empty()) text += "；" + std::string(turn_error);
  ErrorFacts facts;
  facts.part = FailedPart::unsaved_answer;
  return Error(std::move(text), ErrorKind::other, std::move(facts));
}

}  // namespace

std::optional<Json> member_reply_actor_from_session_metadata(const Json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  if (const Json* speaker = present_member(metadata, "activeSpeaker");
      speaker && speaker->is_object() && !speaker->empty() &&
      speaker->value("type", Json()) == Json("member")) {
    const Json* id_member = nullptr;
    if (const Json* id = present_member(*speaker, "memberId"); id && id->is_string()) {
      id_member = id;
    } else if (const Json* alt = present_member(*speaker, "speakerId"); alt && alt->is_string()) {
      id_member = alt;
    }
    if (!id_member || is_blank(id_member->get_ref<const std::string&>())) return std::nullopt;
    return reply_actor(std::string(trim_text(id_member->get_ref<const std::string&>())),
                       usable_text(*speaker, "displayName"), usable_text(*speaker, "avatar"),
                       usable_text(*speaker, "memberSkillRef"));
  }
  const Json* mode = present_member(metadata, "memberMentionMode");
  auto advisor_id = usable_text(metadata, "advisorId");
  if (mode && *mode == Json("single-turn") && advisor_id) {
    return reply_actor(std::move(*advisor_id), usable_text(metadata, "memberMentionAdvisorName"),
                       usable_text(metadata, "memberMentionAdvisorAvatar"),
                       usable_text(metadata, "memberSkillRef"));
  }
  return std::nullopt;
}

std::optional<std::vector<Json>> knowledge_references_from_session_metadata(const Json& metadata) {
  const Json* refs = present_member(metadata, "explicitKnowledgeRefs");
  if (!refs || !refs->is_array()) return std::nullopt;
  std::vector<Json> references;
  for (const Json& element : *refs) {
    if (!element.is_object()) continue;
    auto id = usable_text(element, "knowledgeId");
    if (!id) continue;
    Json reference{{"type", "knowledge"}, {"knowledgeId", *id}};
    for (std::string_view key : {"title", "sourceKind", "summary", "cover", "sourceUrl",
                                 "folderPath", "rootPath", "updatedAt"}) {
      if (auto text = usable_text(element, key)) reference[std::string(key)] = *text;
    }
    for (std::string_view key : {"tags", "fileCount", "hasTranscript"}) {
      if (const Json* value = present_member(element, key)) reference[std::string(key)] = *value;
    }
    references.push_back(std::move(reference));
  }
  if (references.empty()) return std::nullopt;
  return references;
}

std::optional<std::vector<Json>> asset_references_from_session_metadata(const Json& metadata) {
  const Json* refs = present_member(metadata, "explicitAssetRefs");
  if (!refs || !refs->is_array()) return std::nullopt;
  std::vector<Json> references;
  for (const Json& element : *refs) {
    if (!element.is_object()) continue;
    std::string_view id_key = element.contains("assetId") ? "assetId" : "id";
    auto id = usable_text(element, id_key);
    if (!id) continue;
    Json reference{{"type", "asset"}, {"assetId", *id}};
    std::string_view name_key = element.contains("name") ? "name" : "title";
    if (auto name = usable_text(element, name_key)) reference["name"] = *name;
    references.push_back(std::move(reference));
  }
  if (references.empty()) return std::nullopt;
  return references;
}

std::string session_runtime_mode(const store::ChatSessionRecord& session) {
  std::optional<std::string> context_type;
  if (session.metadata && session.metadata->is_object()) {
    const Json& metadata = *session.metadata;
    if (const Json* profile = present_member(metadata, "agentProfile");
        profile && (*profile == Json("video-editor") || *profile == Json("audio-editor"))) {
      return profile->get<std::string>();
    }
    if (const Json* type = present_member(metadata, "contextType"); type && type->is_string()) {
      context_type = type->get<std::string>();
    }
  }
  if (!context_type) context_type = session_manager::infer_context_type_from_session_id(session.id);
  if (!context_type) return "chat";
  return provider_runtime::resolve_runtime_mode_from_context_type(context_type);
}

Json exchange_checkpoint_payload(std::string_view response, std::string_view runtime_mode) {
  return Json{{"responsePreview", std::string(take_chars(response, 80))},
              {"runtimeMode", std::string(runtime_mode)}};
}

void persist_chat_exchange_store_update(store::AppStore& store, const ChatExchangeInput& input,
                                    ChatExchangeOutputs& outputs) {
  std::optional<std::string_view> title_input;
  if (input.title) title_input = *input.title;
  auto [session, created] = session_manager::ensure_chat_session(store.chat_sessions, input.session_id, title_input);
  const std::string session_id = session.id;
  outputs.session_id = session_id;

  const std::string wanted_title = input.title ? *input.title : std::string("New Chat");
  if (created || session.title == "New Chat" || is_blank(session.title)) {
    if (session.title != wanted_title) {
      session.title = wanted_title;
      outputs.title_update = SessionTitleUpdate{session_id, wanted_title};
    }
  }
  session.updated_at = now_iso();

  const std::string runtime_mode = session_runtime_mode(session);
  outputs.runtime_mode = runtime_mode;

  std::optional<Json> reply_actor_value;
  std::optional<Json> active_speaker;
  std::optional<std::vector<Json>> knowledge_refs;
  std::optional<std::vector<Json>> asset_refs;
  if (session.metadata) {
    const Json& metadata = *session.metadata;
    reply_actor_value = member_reply_actor_from_session_metadata(metadata);
    if (const Json* speaker = present_member(metadata, "activeSpeaker")) active_speaker = *speaker;
    knowledge_refs = knowledge_references_from_session_metadata(metadata);
    asset_refs = asset_references_from_session_metadata(metadata);
  }

  std::optional<Json> user_metadata;
  std::optional<Json> assistant_metadata;
  if (reply_actor_value || knowledge_refs || asset_refs) {
    Json references = Json::array();
    if (reply_actor_value) {
      auto copied = [&](std::string_view key) {
        const Json* value = present_member(*reply_actor_value, key);
        return value ? *value : Json(nullptr);
      };
      references.push_back(Json{{"type", "member"},
                                {"memberId", copied("memberId")},
                                {"displayName", copied("displayName")},
                                {"avatar", copied("avatar")},
                                {"memberSkillRef", copied("memberSkillRef")},
                                {"routeMode", "respond"}});
    }
    Json knowledge_array = Json::array();
    Json asset_array = Json::array();
    if (knowledge_refs) {
      for (const Json& ref : *knowledge_refs) {
        references.push_back(ref);
        knowledge_array.push_back(ref);
      }
    }
    if (asset_refs) {
      for (const Json& ref : *asset_refs) {
        references.push_back(ref);
        asset_array.push_back(ref);
      }
    }
    Json shared{{"replyActor", optional_or_null(reply_actor_value)},
                {"activeSpeaker", optional_or_null(active_speaker)},
                {"explicitKnowledgeRefs", std::move(knowledge_array)},
                {"explicitAssetRefs", std::move(asset_array)}};
    assistant_metadata = shared;
    shared["references"] = std::move(references);
    user_metadata = std::move(shared);
  }

  if (input.persist_user_message) {
    store::ChatMessageRecord user = session_manager::new_chat_message(session_id, "user", input.user_message);
    if (!is_blank(input.display_text)) user.display_content = input.display_text;
    user.attachment = input.attachment;
    user.metadata = user_metadata;
    store.chat_messages.push_back(std::move(user));
  }
  if (input.answer_marks && input.answer_marks->is_object()) {
    if (!assistant_metadata || !assistant_metadata->is_object()) assistant_metadata = Json::object();
    for (const auto& [key, value] : input.answer_marks->items()) (*assistant_metadata)[key] = value;
  }
  store::ChatMessageRecord assistant = session_manager::new_chat_message(session_id, "assistant", "");
  assistant.content = input.response;
  assistant.metadata = assistant_metadata;
  store.chat_messages.push_back(std::move(assistant));

  if (input.persist_user_message) {
    chat_turn::append_session_transcript(store, session_id, "message", "user", input.user_message,
                              Json{{"attachment", optional_or_null(input.attachment)},
                                   {"displayContent", input.display_text},
                                   {"metadata", optional_or_null(user_metadata)},
                                   {"runtimeMode", runtime_mode}});
  }
  chat_turn::append_session_transcript(store, session_id, "message", "assistant", input.response,
                            Json{{"metadata", optional_or_null(assistant_metadata)},
                                 {"runtimeMode", runtime_mode}});

  session_runtime::append_session_checkpoint(store, session_id,
                                             exchange_checkpoint_type(input.turn_kind),
                                             input.summary,
                                             exchange_checkpoint_payload(input.response, runtime_mode));
  (void)session_runtime::update_session_context_record(store, session_id, "auto", false);

  outputs.bundle_messages.clear();
  outputs.bundle_to_write = !(input.bundle_ends_with_answer && session_id == input.session_id);
  if (!outputs.bundle_to_write) return;
  for (const auto& message : session_runtime::chat_messages_for_session(store, session_id)) {
    Json entry{{"content", message.content}, {"role", message.role}};
    if (message.metadata) entry["metadata"] = *message.metadata;
    outputs.bundle_messages.push_back(std::move(entry));
  }
}

Result<ChatExchangePersistenceStage> persist_chat_exchange(
    AppState& state, const ChatExchangeContext& context, std::string_view user_message,
    std::string_view display_text, const std::optional<Json>& attachment,
    SharedText response, bool persist_user_message, ChatExchangeKind turn_kind,
    std::string summary, std::optional<std::string> title, std::optional<Json> answer_marks) {
  if (!title && turn_kind != ChatExchangeKind::ChatSend) {
    std::string_view trimmed = trim_text(display_text);
    title = trimmed.empty() ? std::string("New Chat") : std::string(take_chars(trimmed, 15));
  }
  ChatExchangeInput input{context.session_id, std::move(title),     std::move(summary),
                          persist_user_message,    std::string(user_message),
                          std::string(display_text), attachment,       response,
                          turn_kind,               std::move(answer_marks)};
  // The turn's runtime has usually written the bundle with the answer already; looked at
  // before the store is held, so that the session's messages are gathered under its lock
  // only for a bundle that lacks the answer. An id to resolve is looked at afterwards.
  const bool plain_id = session_runtime::session_id_resolves_to_itself(input.session_id);
  if (plain_id) {
    const auto ends = session_runtime::session_bundle_ends_with_answer(state, input.session_id, response.str());
    input.bundle_ends_with_answer = ends && *ends;
  }
  ChatExchangeOutputs outputs;
  {
    // A turn stopped meanwhile, also by a delete or clear of its session, stores nothing:
    // finding or making the session below would bring a deleted one back.
    interactive_runtime_shared::ChatTurnWrite write(state, context.session_id);
    if (write.stopped()) return fail(ErrorKind::cancelled, interactive_runtime_shared::kChatGenerationCancelled);
    // The exchange finds or makes the session under its id and adds only to its records.
    auto stored = vantor::persistence::with_store_mut_appending(
        state, {input.session_id}, [&](store::AppStore& store) { persist_chat_exchange_store_update(store, input, outputs); });
    if (!stored) return fail(stored.error());

    bool write_bundle = outputs.bundle_to_write;
    if (write_bundle && !plain_id) {
      const auto ends =
          session_runtime::session_bundle_ends_with_answer(state, outputs.session_id, response.str());
      write_bundle = !ends || !*ends;
    }
    if (write_bundle) {
      (void)session_runtime::save_session_bundle_messages(
          state, outputs.session_id, "chat", outputs.runtime_mode, std::nullopt,
          outputs.bundle_messages);
    }
  }
  return ChatExchangePersistenceStage{std::move(outputs.session_id), std::move(outputs.title_update),
                                      write_store_through(state)};
}

Result<std::optional<Error>> persist_incomplete_answer(AppState& state, const IncompleteAnswer& answer) {
  if (is_blank(answer.partial_text)) return std::nullopt;
  const Json marks{{"error", answer.error}, {"incomplete", true}};
  // A turn stopped meanwhile keeps nothing, as a cancelled one never does; a delete or
  // clear of its session stops it.
  interactive_runtime_shared::ChatTurnWrite write(state, answer.session_id);
  if (write.stopped()) return std::nullopt;
  auto stored = vantor::persistence::with_store_mut(state, [&](store::AppStore& store) {
    auto [session, created] =
        session_manager::ensure_chat_session(store.chat_sessions, answer.session_id, std::nullopt);
    (void)created;
    session.updated_at = now_iso();
    const std::string session_id = session.id;
    const std::string runtime_mode = session_runtime_mode(session);
    if (answer.persist_user_message) {
      store::ChatMessageRecord user = session_manager::new_chat_message(session_id, "user", answer.user_message);
      if (!is_blank(answer.display_text)) user.display_content = answer.display_text;
      user.attachment = answer.attachment;
      store.chat_messages.push_back(std::move(user));
      chat_turn::append_session_transcript(store, session_id, "message", "user", answer.user_message,
                                Json{{"attachment", optional_or_null(answer.attachment)},
                                     {"displayContent", answer.display_text},
                                     {"metadata", nullptr},
                                     {"runtimeMode", runtime_mode}});
    }
    store::ChatMessageRecord assistant = session_manager::new_chat_message(session_id, "assistant", answer.partial_text);
    assistant.metadata = marks;
    store.chat_messages.push_back(std::move(assistant));
    chat_turn::append_session_transcript(store, session_id, "message", "assistant", answer.partial_text,
                              Json{{"metadata", marks}, {"runtimeMode", runtime_mode}});
  });
  if (!stored) return fail(stored.error());
  return write_store_through(state, answer.error);
}

}  // namespace vantor::agent::persistence
