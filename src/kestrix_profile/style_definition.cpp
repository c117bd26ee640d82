#include "kestrix_profile/style_definition.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "record_io/request.h"
#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
#include "kestrix_profile/profile_lock.h"
#include "kestrix_profile/prompt_bundle.h"
#include "kestrix_profile/writing_style_skill.h"

namespace vantor::kestrix_profile {

namespace {

constexpr std::string_view kStyleDefinitionSkillName = "kestrix-style-definition";
constexpr std::string_view kStyleDefinitionFlow = "style-definition-chat";
constexpr std::string_view kStyleDefinitionUiVersion = "style-definition-chat-v1";

bool non_blank_text_member(const Json& object, std::string_view key) {
  auto member = object.find(std::string(key));
  return member != object.end() && member->is_string() && !is_blank(member->get_ref<const std::string&>());
}

// The "uiFlow" object of the state, inserted empty when missing; nothing when it holds
// something else, which is then left alone.
Json* style_definition_ui_flow(Json& onboarding) {
  if (!onboarding.contains("uiFlow")) onboarding["uiFlow"] = Json::object();
  Json& ui_flow = onboarding["uiFlow"];
  return ui_flow.is_object() ? &ui_flow : nullptr;
}

// The interview's style profile with its metadata stamped in.
Json style_definition_profile(Json profile) {
  if (!profile.contains("metadata")) profile["metadata"] = Json::object();
  if (Json& metadata = profile["metadata"]; metadata.is_object()) {
    metadata["version"] = std::string(kStyleDefinitionUiVersion);
    metadata["updatedAt"] = now_iso();
    metadata["generationStrategy"] = "kestrix-style-definition-skill-interview";
    metadata["generatedSkill"] = generated_writing_style_skill_value();
  }
  return profile;
}

Result<void> write_profile_document(const std::filesystem::path& root, std::string_view file_name,
                                    std::string_view markdown) {
  auto normalized = normalize_profile_doc_markdown(file_name, markdown);
  if (!normalized) return fail(normalized.error());
  return replace_profile_file(root / file_name, *normalized);
}

// A value whose key counts when given, null included.
struct GivenValue {
  bool given = false;
  Json value;
};

bool read_request_value(const Json& value, GivenValue& out, std::string_view, std::string&) {
  out.given = true;
  out.value = value;
  return true;
}

struct StyleDefinitionWire {
  std::optional<std::string> identity_markdown;
  std::optional<std::string> soul_markdown;
  std::optional<std::string> user_markdown;
  std::optional<std::string> creator_profile_markdown;
  std::optional<std::string> writing_style_skill_markdown;
  std::optional<record_io::JsonObject> style_profile;
  GivenValue summary;
  GivenValue evidence_notes;
};

}  // namespace

}  // namespace vantor::kestrix_profile

namespace vantor {

VANTOR_RECORD(kestrix_profile::StyleDefinitionWire, "KestrixStyleDefinitionResult",
    optional("identityMarkdown", &R::identity_markdown), optional("soulMarkdown", &R::soul_markdown),
    optional("userMarkdown", &R::user_markdown),
    optional("creatorProfileMarkdown", &R::creator_profile_markdown),
    optional("writingStyleSkillMarkdown", &R::writing_style_skill_markdown),
    optional("styleProfile", &R::style_profile), defaulted("summary", &R::summary),
    defaulted("evidenceNotes", &R::evidence_notes));

}  // namespace vantor

namespace vantor::kestrix_profile {

Result<KestrixStyleDefinitionResult> read_kestrix_style_definition_result(const Json& payload) {
  auto wire = record_io::read_request<StyleDefinitionWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  KestrixStyleDefinitionResult result;
  result.identity_markdown = markdown_without_fence(wire->identity_markdown);
  const struct {
    const std::optional<std::string>& given;
    std::string& into;
    const char* key;
  } required[] = {
      {wire->soul_markdown, result.soul_markdown, "soulMarkdown"},
      {wire->user_markdown, result.user_markdown, "userMarkdown"},
      {wire->creator_profile_markdown, result.creator_profile_markdown, "creatorProfileMarkdown"},
      {wire->writing_style_skill_markdown, result.writing_style_skill_markdown, "writingStyleSkillMarkdown"}};
  for (const auto& text : required) {
    auto markdown = markdown_without_fence(text.given);
    if (!markdown) return fail(std::string(text.key) + " is required");
    text.into = std::move(*markdown);
  }
  if (wire->style_profile) result.style_profile = std::move(wire->style_profile->value);
  if (wire->summary.given) result.summary = std::move(wire->summary.value);
  if (wire->evidence_notes.given) result.evidence_notes = std::move(wire->evidence_notes.value);
  return result;
}

bool kestrix_style_definition_already_handled(const Json& onboarding_state) {
  if (!onboarding_state.is_object()) return false;
  auto skill = onboarding_state.find("styleDefinitionSkill");
  if (skill == onboarding_state.end() || !skill->is_object()) return false;
  return non_blank_text_member(*skill, "activatedAt") || non_blank_text_member(*skill, "completedAt");
}

Result<Json> mark_kestrix_style_definition_started(AppState& state, const std::optional<std::string>& session_id,
                                                   std::string_view source, bool restart) {
  auto lock = lock_kestrix_profile(state);
  if (!lock) return fail(lock.error());
  if (auto made = ensure_kestrix_profile_files(state); !made) return fail(made.error());
  auto loaded = load_kestrix_onboarding_state(state);
  if (!loaded) return fail(loaded.error());
  Json onboarding = std::move(*loaded);
  if (!restart && kestrix_style_definition_already_handled(onboarding)) return onboarding;

  if (onboarding.is_object()) {
    onboarding["version"] = 3;
    onboarding["flowMode"] = std::string(kStyleDefinitionFlow);
    onboarding.erase("completedAt");
    if (restart || !non_blank_text_member(onboarding, "startedAt")) onboarding["startedAt"] = now_iso();
    onboarding["askedFirstQuestion"] = true;
    onboarding["styleDefinitionSkill"] = Json{{"skillName", std::string(kStyleDefinitionSkillName)},
                                              {"status", "interviewing"},
                                              {"source", std::string(source)},
                                              {"sessionId", session_id ? Json(*session_id) : Json(nullptr)},
                                              {"activatedAt", now_iso()}};
    if (Json* ui_flow = style_definition_ui_flow(onboarding)) {
      (*ui_flow)["version"] = std::string(kStyleDefinitionUiVersion);
      (*ui_flow)["draft"] = Json{{"updatedAt", now_iso()}};
    }
  }
  if (auto saved = save_kestrix_onboarding_state(state, onboarding); !saved) return fail(saved.error());
  return onboarding;
}

Result<Json> complete_kestrix_style_definition_from_interview(AppState& state,
                                                              const KestrixStyleDefinitionResult& result) {
  // One load-change-save of the whole profile: the onboarding state read with the
  // bundle is the one saved at the end, so no other flow may write in between.
  auto lock = lock_kestrix_profile(state);
  if (!lock) return fail(lock.error());
  if (auto made = ensure_kestrix_profile_files(state); !made) return fail(made.error());
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  auto bundle = load_kestrix_profile_prompt_bundle(state);
  if (!bundle) return fail(bundle.error());
  Json onboarding = std::move(bundle->onboarding_state);

  const Json summary =
      result.summary.value_or(Json{{"headline", "已完成当前空间的风格定义"}, {"lines", Json::array()}});
  const Json style_profile = style_definition_profile(result.style_profile);
  // The skill is checked before anything is written, so a skill that cannot be used
  // leaves the documents as they were.
  auto skill_text = normalize_generated_skill_markdown(result.writing_style_skill_markdown);
  if (!skill_text) return fail(skill_text.error());

  if (const auto& identity = result.identity_markdown) {
    if (auto written = write_profile_document(*root, "identity.md", *identity); !written) {
      return fail(written.error());
    }
  }
  if (auto written = write_profile_document(*root, "Soul.md", result.soul_markdown); !written) {
    return fail(written.error());
  }
  if (auto written = write_profile_document(*root, "user.md", result.user_markdown); !written) {
    return fail(written.error());
  }
  if (auto written = write_profile_document(*root, "CreatorProfile.md", result.creator_profile_markdown); !written) {
    return fail(written.error());
  }
  if (auto saved = save_kestrix_style_profile(state, style_profile); !saved) return fail(saved.error());
  auto skill_path = write_kestrix_space_writing_style_skill(state, *skill_text);
  if (!skill_path) return fail(skill_path.error());

  std::error_code ignored;
  std::filesystem::remove(*root / "BOOTSTRAP.md", ignored);

  if (onboarding.is_object()) {
    onboarding["version"] = 3;
    onboarding["flowMode"] = std::string(kStyleDefinitionFlow);
    onboarding["askedFirstQuestion"] = true;
    onboarding["completedAt"] = now_iso();
    onboarding["styleDefinitionSkill"] = Json{{"skillName", std::string(kStyleDefinitionSkillName)},
                                              {"status", "completed"},
                                              {"completedAt", now_iso()}};
    if (Json* ui_flow = style_definition_ui_flow(onboarding)) {
      (*ui_flow)["version"] = std::string(kStyleDefinitionUiVersion);
      (*ui_flow)["summary"] = summary;
      if (result.evidence_notes) (*ui_flow)["evidenceNotes"] = *result.evidence_notes;
    }
  }
  if (auto saved = save_kestrix_onboarding_state(state, onboarding); !saved) return fail(saved.error());

  return Json{{"onboardingState", onboarding},
              {"skill", {{"name", std::string(kWritingStyleSkillName)}, {"path", skill_path->string()}}},
              {"styleProfile", style_profile},
              {"success", true},
              {"summary", summary}};
}

}  // namespace vantor::kestrix_profile
