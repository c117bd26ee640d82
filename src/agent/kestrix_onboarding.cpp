#include "agent/kestrix_onboarding.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"

namespace vantor::kestrix_profile {

namespace {

constexpr std::string_view kStateFile = "onboarding-state.json";
constexpr std::string_view kStyleDefinitionSkill = "kestrix-style-definition";

}  // namespace

bool kestrix_style_definition_already_handled(const Json& onboarding_state) {
  if (!onboarding_state.is_object()) return false;
  auto skill = onboarding_state.find("styleDefinitionSkill");
  if (skill == onboarding_state.end() || !skill->is_object()) return false;
  return payload_string(*skill, "completedAt").has_value() || payload_string(*skill, "activatedAt").has_value();
}

Result<Json> mark_kestrix_style_definition_started(const AppState& state, std::string_view session_id,
                                                   std::string_view source, const std::optional<Json>& extra) {
  auto lock = lock_kestrix_profile(state);
  if (!lock) return fail(lock.error());
  auto current = load_kestrix_onboarding_state(state);
  if (!current) return fail(current.error());
  Json onboarding = std::move(*current);
  // A state that is not an object is passed on unchanged.
  if (!onboarding.is_object() || kestrix_style_definition_already_handled(onboarding)) return onboarding;
  const std::string now = now_iso();
  Json skill{{"activatedAt", now},
             {"sessionId", std::string(session_id)},
             {"skillName", std::string(kStyleDefinitionSkill)},
             {"source", std::string(source)},
             {"status", "interviewing"}};
  if (extra) skill["extra"] = *extra;
  onboarding["styleDefinitionSkill"] = std::move(skill);
  if (!onboarding.contains("completedAt")) onboarding["completedAt"] = nullptr;
  onboarding["updatedAt"] = now;
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  if (auto written = persistence::replace_file_atomically(*root / kStateFile, onboarding_state_file_text(onboarding));
      !written) {
    return fail(written.error());
  }
  return onboarding;
}

}  // namespace vantor::kestrix_profile
