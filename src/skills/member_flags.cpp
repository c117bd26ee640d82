#include "skills/member_flags.h"

#include <array>
#include <string>
#include <vector>

#include "base/text_helpers.h"
#include "skills/session_state.h"

namespace vantor::skills {
namespace {

struct MemberFlagNames {
  std::string_view flag;
  std::string_view snake;
  std::string_view snake_enabled;
};

constexpr std::array<MemberFlagNames, 4> kMemberFlagNames = {{
    {"memberToolPolicy", "member_tool_policy", "member_tool_policy_enabled"},
    {"memberRuntimeOverlay", "member_runtime_overlay", "member_runtime_overlay_enabled"},
    {"memberSkillAutoRefresh", "member_skill_auto_refresh", "member_skill_auto_refresh_enabled"},
    {"memberSkillDistillation", "member_skill_distillation", "member_skill_distillation_enabled"},
}};

std::vector<std::string_view> member_flag_key_names(std::string_view flag_name) {
  for (const MemberFlagNames& names : kMemberFlagNames) {
    if (names.flag == flag_name) return {names.flag, names.snake, names.snake_enabled};
  }
  return {flag_name};
}

const Json* member_flag_boolean_in(const Json& object, const std::vector<std::string_view>& keys) {
  if (!object.is_object()) return nullptr;
  for (std::string_view key : keys) {
    auto found = object.find(key);
    if (found != object.end() && found->is_boolean()) return &*found;
  }
  return nullptr;
}

}  // namespace

bool member_feature_flag_enabled_for_store(const store::AppStore& store, std::string_view flag_name,
                                           bool default_value) {
  const std::vector<std::string_view> keys = member_flag_key_names(flag_name);
  if (const Json* value = member_flag_boolean_in(store.settings, keys)) return value->get<bool>();
  if (!store.settings.is_object()) return default_value;
  for (std::string_view group : {"memberSkillFlags", "featureFlags", "features"}) {
    auto found = store.settings.find(group);
    if (found == store.settings.end()) continue;
    if (const Json* value = member_flag_boolean_in(*found, keys)) return value->get<bool>();
  }
  return default_value;
}

void attach_member_skill_metadata(Json& metadata, std::string_view reference) {
  const std::string trimmed(trim_text(reference));
  if (trimmed.empty()) return;
  // The reference is set after the merge: the merge reads "memberSkillRef" as an older
  // form of the skill list, and would record the new reference as such rather than as
  // the advisor's default.
  Json merged = skills::session_state::merge_requested_skills_into_metadata(
      &metadata, {trimmed}, skills::session_state::SkillActivationSource::context_default, "advisor-member-skill");
  merged["memberSkillRef"] = trimmed;
  metadata = std::move(merged);
}

void detach_member_skill_metadata(Json& metadata) {
  if (!metadata.is_object()) return;
  for (std::string_view key :
       {"memberSkillRef", "memberSkillName", "activeSkills", "skillNames", "skills",
        "sessionSkillState"}) {
    metadata.erase(std::string(key));
  }
}

}  // namespace vantor::skills
