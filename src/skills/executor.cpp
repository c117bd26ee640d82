#include "skills/executor.h"

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "helpers/skill_loader.h"
#include "skills/activation.h"
#include "skills/store_ops.h"

namespace vantor::skills::executor {

Result<SkillInvokeOutcome> invoke_skill(AppState& state, const SkillInvokeRequest& request) {
  const std::string name(trim_text(request.name));
  if (name.empty()) return fail("技能名称不能为空");

  auto target = store_ops::resolve_invocation_target(state, request.session_id, request.runtime_mode, name);
  if (!target) return fail(target.error());
  const helpers::skill_loader::LoadedSkillRecord& skill = target->skill;
  if (skill.disabled) return fail("技能已禁用: " + skill.name);
  if (!activation::skill_allows_runtime_mode(skill, target->runtime_mode)) {
    return fail(fmt::format("技能 `{}` 不允许在 runtime mode `{}` 中激活", skill.name, target->runtime_mode));
  }

  SkillInvokeOutcome outcome;
  outcome.name = skill.name;
  outcome.description = skill.description;
  outcome.activation_scope = std::string(helpers::skill_loader::normalized_activation_scope(skill.metadata.activation_scope));
  outcome.runtime_mode = target->runtime_mode;
  if (outcome.activation_scope == "session" && request.session_id) {
    auto active = store_ops::record_session_skill_invocation(state, *request.session_id, skill.name);
    if (!active) return fail(active.error());
    outcome.active_skills = std::move(*active);
    outcome.persisted_to_session = true;
  } else {
    outcome.active_skills = {skill.name};
  }
  return outcome;
}

}  // namespace vantor::skills::executor
