#include "job_definitions/definition_value.h"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantor::job_definitions {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json definition_value(const runtime_records::KestrixJobDefinitionRecord& definition) {
  Json value = Json::object();
  auto& members = value.get_ref<Json::object_t&>();
  const auto put = [&](const char* key, Json member) { members.emplace_hint(members.end(), key, std::move(member)); };
  put("agentIntentRef", text_or_null(definition.agent_intent_ref));
  put("createdAt", definition.created_at);
  put("createdBy", text_or_null(definition.created_by));
  put("creatorMode", text_or_null(definition.creator_mode));
  put("definitionFingerprint", text_or_null(definition.definition_fingerprint));
  put("draftId", text_or_null(definition.draft_id));
  put("enabled", definition.enabled);
  put("id", definition.id);
  put("kind", definition.kind);
  put("lastEnqueuedAt", text_or_null(definition.last_enqueued_at));
  put("missedRunPolicy", text_or_null(definition.missed_run_policy));
  put("nextDueAt", text_or_null(definition.next_due_at));
  put("ownerContextId", text_or_null(definition.owner_context_id));
  put("ownerScope", text_or_null(definition.owner_scope));
  put("payload", definition.payload);
  put("policySignature", text_or_null(definition.policy_signature));
  put("progressionKind", definition.progression_kind);
  put("requiresConfirmation", definition.requires_confirmation);
  put("runtimeMode", definition.runtime_mode);
  put("sourceKind", text_or_null(definition.source_kind));
  put("sourceTaskId", text_or_null(definition.source_task_id));
  put("taskContractVersion", text_or_null(definition.task_contract_version));
  put("timezone", text_or_null(definition.timezone));
  put("title", definition.title);
  put("triggerKind", definition.trigger_kind);
  put("updatedAt", definition.updated_at);
  return value;
}

void set_member(Json& object, std::string_view key, Json value) {
  if (!object.is_object()) {
    object[std::string(key)] = std::move(value);
    return;
  }
  auto& members = object.get_ref<Json::object_t&>();
  const auto place = members.lower_bound(key);
  if (place != members.end() && place->first == key) {
    place->second = std::move(value);
  } else {
    members.emplace_hint(place, std::string(key), std::move(value));
  }
}

void set_text_member(Json& object, std::string_view key, std::string_view text) {
  if (object.is_object()) {
    auto& members = object.get_ref<Json::object_t&>();
    const auto place = members.lower_bound(key);
    if (place != members.end() && place->first == key && place->second.is_string()) {
      place->second.get_ref<std::string&>().assign(text);
      return;
    }
  }
  set_member(object, key, Json(std::string(text)));
}

void set_optional_text_member(Json& object, std::string_view key, const std::optional<std::string>& text) {
  if (text) {
    set_text_member(object, key, *text);
  } else {
    set_member(object, key, nullptr);
  }
}

void set_member_if_missing(Json& object, std::string_view key, const char* value) {
  auto& members = object.get_ref<Json::object_t&>();
  const auto place = members.lower_bound(key);
  if (place == members.end() || place->first != key) members.emplace_hint(place, std::string(key), value);
}

}  // namespace vantor::job_definitions
