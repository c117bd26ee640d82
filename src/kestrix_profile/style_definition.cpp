#include "kestrix_profile/style_definition.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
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

// The payload's style profile with the interview's metadata stamped in.
Json style_definition_profile(const Json& payload) {
  Json profile = Json::object();
  if (auto given = payload.find("styleProfile"); given != payload.end() && given->is_object()) profile = *given;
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

}  // namespace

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

Result<Json> complete_kestrix_style_definition_from_interview(AppState& state, const Json& payload) {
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

  const Json summary = payload.contains("summary")
                           ? payload["summary"]
                           : Json{{"headline", "已完成当前空间的风格定义"}, {"lines", Json::array()}};
  const Json style_profile = style_definition_profile(payload);

  if (auto identity = payload_markdown_field(payload, "identityMarkdown")) {
    if (auto written = write_profile_document(*root, "identity.md", *identity); !written) {
      return fail(written.error());
    }
  }
  auto soul = payload_markdown_field(payload, "soulMarkdown");
  if (!soul) return fail("soulMarkdown is required");
  auto user = payload_markdown_field(payload, "userMarkdown");
  if (!user) return fail("userMarkdown is required");
  auto creator_profile = payload_markdown_field(payload, "creatorProfileMarkdown");
  if (!creator_profile) return fail("creatorProfileMarkdown is required");
  auto skill_markdown = payload_markdown_field(payload, "writingStyleSkillMarkdown");
  if (!skill_markdown) return fail("writingStyleSkillMarkdown is required");
  auto skill_text = normalize_generated_skill_markdown(*skill_markdown);
  if (!skill_text) return fail(skill_text.error());

  if (auto written = write_profile_document(*root, "Soul.md", *soul); !written) return fail(written.error());
  if (auto written = write_profile_document(*root, "user.md", *user); !written) return fail(written.error());
  if (auto written = write_profile_document(*root, "CreatorProfile.md", *creator_profile); !written) {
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
      if (payload.contains("evidenceNotes")) (*ui_flow)["evidenceNotes"] = payload["evidenceNotes"];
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
