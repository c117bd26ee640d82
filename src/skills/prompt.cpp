#include "skills/prompt.h"

#include <algorithm>

#include "base/text_helpers.h"

namespace vantor::skills::prompt {

namespace {

using helpers::skill_loader::LoadedSkillRecord;

std::string inactive_skill_lines(const std::vector<const LoadedSkillRecord*>& skills) {
  std::string out;
  for (const LoadedSkillRecord* skill : skills) {
    if (!out.empty()) out.push_back('\n');
    out.append("- ").append(skill->name).append(": ").append(skill->description);
    if (skill->metadata.activation_hint) {
      const std::string_view hint = trim_text(*skill->metadata.activation_hint);
      if (!hint.empty()) out.append("\n  Activate when: ").append(hint);
    }
  }
  return out;
}

std::string skills_section(const skills::activation::ResolvedSkillSet& resolved) {
  if (resolved.available_skills.empty()) return "No specialized skills are currently available in this runtime.";
  std::vector<const LoadedSkillRecord*> inactive;
  for (const auto& skill : resolved.available_skills) {
    const bool active = std::any_of(resolved.active_skills.begin(), resolved.active_skills.end(),
                                    [&](const LoadedSkillRecord& a) { return equals_ignore_ascii_case(a.name, skill.name); });
    if (!active) inactive.push_back(&skill);
  }
  std::string out = "You have access to specialized skills in this runtime.\n";
  if (!resolved.manual_invocation_available) {
    out.append("Manual skill invocation is unavailable here, so only rely on skills that are already active in this "
               "session.\n\nAvailable skills:\n");
    out.append(inactive_skill_lines(inactive));
    return out;
  }
  out.append(
      "Keep full skill bodies out of context until they are actually needed.\n"
      "Skills listed later in the activated-skills section are already active. Do not invoke them again unless "
      "activation explicitly failed.\n"
      "Only the inactive skills listed below may need manual invocation.\n"
      "When a task clearly matches one of the inactive skills below, call `Operate(resource=\"skills\", "
      "operation=\"invoke\", input={ \"name\": \"skill-name\" })` to load the full instructions, references, scripts, "
      "and rules into the current session.\n"
      "If the user explicitly names a skill, invoke it before proceeding.");
  if (!resolved.active_skills.empty()) {
    out.append("\nAlready active in this session: ");
    for (std::size_t i = 0; i < resolved.active_skills.size(); ++i) {
      if (i > 0) out.append(", ");
      out.append(resolved.active_skills[i].name);
    }
    out.push_back('.');
  }
  if (inactive.empty()) {
    out.append("\nAll visible skills for this runtime are already active.");
  } else {
    out.append("\n\nInactive skills available for manual invocation:\n").append(inactive_skill_lines(inactive));
  }
  return out;
}

}  // namespace

SkillPromptBundle build_skill_prompt_bundle(const skills::activation::ResolvedSkillSet& resolved) {
  SkillPromptBundle bundle;
  bundle.skills_section = skills_section(resolved);
  bundle.activated_text = std::string(trim_text(resolved.hook_output.hook_sections));
  bundle.prompt_prefix = resolved.hook_output.prompt_prefix;
  bundle.prompt_suffix = resolved.hook_output.prompt_suffix;
  bundle.context_note = resolved.hook_output.context_note;
  bundle.skill_prompt = std::string(trim_text(bundle.skills_section));
  if (!bundle.activated_text.empty()) {
    bundle.skill_prompt.append("\n\nActivated skills for this session:\n").append(bundle.activated_text);
  }
  return bundle;
}

}  // namespace vantor::skills::prompt
