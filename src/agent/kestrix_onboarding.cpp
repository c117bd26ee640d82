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

Result<Json> load_kestrix_onboarding_state(const AppState& state) {
  if (auto made = ensure_kestrix_profile_files(state); !made) return fail(made.error());
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  auto parsed = parse_json(read_text_if_exists(*root / kStateFile));
  if (!parsed || !parsed->is_object()) return default_onboarding_state_value();
  return std::move(*parsed);
}

bool kestrix_style_definition_already_handled(const Json& onboarding_state) {
  if (!onboarding_state.is_object()) return false;
  auto skill = onboarding_state.find("styleDefinitionSkill");
  if (skill == onboarding_state.end() || !skill->is_object()) return false;
  return payload_string(*skill, "completedAt").has_value() || payload_string(*skill, "activatedAt").has_value();
}

Result<Json> mark_kestrix_style_definition_started(const AppState& state, std::string_view session_id,
                                                   std::string_view source, const std::optional<Json>& extra) {
  auto current = load_kestrix_onboarding_state(state);
  if (!current) return fail(current.error());
  Json onboarding = std::move(*current);
  if (kestrix_style_definition_already_handled(onboarding)) return onboarding;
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

Result<std::optional<std::string>> handle_kestrix_onboarding_turn(const AppState&, std::string_view) {
  return fail("Kestrix onboarding interview is not available");
}

}  // namespace vantor::kestrix_profile
