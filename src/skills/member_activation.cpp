#include "skills/member_activation.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "skills/session_state.h"

namespace vantor::skills {

namespace {

// The stored skill state when it holds any record: the names of its active records in
// stored order.
std::optional<std::vector<std::string>> stored_active_skill_names(const Json& metadata) {
  const Json* state = json_member(&metadata, "sessionSkillState");
  if (state == nullptr || !state->is_object()) return std::nullopt;
  bool any_record = false;
  for (std::string_view list : {"requested", "active", "rejected"}) {
    const Json* records = json_member(state, list);
    if (records == nullptr || records->is_null()) continue;
    if (!records->is_array()) return std::nullopt;
    any_record = any_record || !records->empty();
  }
  if (!any_record) return std::nullopt;
  std::vector<std::string> names;
  if (const Json* active = json_member(state, "active"); active != nullptr && active->is_array()) {
    for (const Json& record : *active) {
      const Json* name = json_member(&record, "skillName");
      if (name != nullptr && name->is_string()) names.push_back(name->get<std::string>());
    }
  }
  return names;
}

Json member_activation_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::optional<Json> member_skill_activation_checkpoint_payload(const store::AppStore& store, std::string_view session_id) {
  const store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, session_id);
  if (!session || !session->metadata || session->metadata->is_null()) return std::nullopt;
  const Json& metadata = *session->metadata;

  const auto advisor_id = payload_string(metadata, "advisorId");
  const store::AdvisorRecord* advisor = nullptr;
  if (advisor_id) {
    for (const auto& candidate : store.advisors) {
      if (candidate.id == *advisor_id) {
        advisor = &candidate;
        break;
      }
    }
  }
  std::optional<std::string> reference = payload_string(metadata, "memberSkillRef");
  if (!reference && advisor != nullptr) reference = advisor->member_skill_ref;
  if (!advisor_id && !reference) return std::nullopt;

  auto active_names = stored_active_skill_names(metadata);
  // Sessions from before the skill state kept their skills under older keys; those
  // count as active.
  if (!active_names) active_names = skills::session_state::requested_skill_names_from_legacy_metadata(metadata);

  Json fallback_reason = nullptr;
  if (!reference) {
    fallback_reason = "member_skill_ref_missing";
  } else if (std::none_of(active_names->begin(), active_names->end(),
                          [&](const std::string& name) { return equals_ignore_ascii_case(name, *reference); })) {
    fallback_reason = "member_skill_not_active";
  }

  return Json{{"sessionId", std::string(session_id)},
              {"advisorId", member_activation_text_or_null(advisor_id)},
              {"memberSkillRef", member_activation_text_or_null(reference)},
              {"memberSkillVersion", member_activation_text_or_null(advisor ? advisor->member_skill_version : std::nullopt)},
              {"memberSkillStatus", member_activation_text_or_null(advisor ? advisor->member_skill_status : std::nullopt)},
              {"activeSkillNames", *active_names},
              {"fallbackReason", std::move(fallback_reason)}};
}

}  // namespace vantor::skills
