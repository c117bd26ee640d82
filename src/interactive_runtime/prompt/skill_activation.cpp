#include "interactive_runtime/prompt/skill_activation.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"

namespace vantor::interactive_runtime {

namespace {

std::string join_skill_activation_names(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace

std::vector<InteractiveSkillActivation> interactive_skill_activations(std::string_view tool_name, const Json& result) {
  std::vector<InteractiveSkillActivation> activations;
  if (tool_name != "workflow" || !result.is_object()) return activations;
  const Json* base = &result;
  if (auto data = result.find("data"); data != result.end()) base = &*data;
  if (!base->is_object()) return activations;
  auto transition = base->find("activationTransition");
  if (transition == base->end() || !transition->is_object()) return activations;
  auto proceed = transition->find("continueWithUpdatedContext");
  if (proceed == transition->end() || !proceed->is_boolean() || !proceed->get<bool>()) return activations;

  const std::optional<std::string> description = payload_string(*base, "description");
  bool persisted = false;
  if (auto flag = base->find("persistedToSession"); flag != base->end() && flag->is_boolean()) {
    persisted = flag->get<bool>();
  }
  auto names = transition->find("activatedSkillNames");
  if (names == transition->end() || !names->is_array()) return activations;
  for (const Json& entry : *names) {
    if (!entry.is_string()) continue;
    std::string_view name = trim_text(entry.get_ref<const std::string&>());
    if (name.empty()) continue;
    activations.push_back(InteractiveSkillActivation{std::string(name), description, persisted});
  }

  std::stable_sort(activations.begin(), activations.end(),
                   [](const InteractiveSkillActivation& a, const InteractiveSkillActivation& b) {
                     return ascii_lower(a.name) < ascii_lower(b.name);
                   });
  std::vector<InteractiveSkillActivation> distinct;
  for (InteractiveSkillActivation& activation : activations) {
    if (!distinct.empty() && ascii_lower(distinct.back().name) == ascii_lower(activation.name)) continue;
    distinct.push_back(std::move(activation));
  }
  return distinct;
}

std::optional<std::string> interactive_skill_activation_continuation(
    const std::vector<InteractiveSkillActivation>& activations) {
  if (activations.empty()) return std::nullopt;
  std::vector<std::string> session_skills;
  std::vector<std::string> turn_skills;
  for (const InteractiveSkillActivation& activation : activations) {
    (activation.persisted_to_session ? session_skills : turn_skills).push_back(activation.name);
  }
  std::string summary;
  if (!session_skills.empty() && !turn_skills.empty()) {
    summary = "以下技能已激活：会话级 " + join_skill_activation_names(session_skills) + "；当前轮 " +
              join_skill_activation_names(turn_skills);
  } else if (!session_skills.empty()) {
    summary = "以下技能已激活并写入当前会话：" + join_skill_activation_names(session_skills);
  } else {
    summary = "以下技能已激活并加入当前轮上下文：" + join_skill_activation_names(turn_skills);
  }
  return "系统状态更新：" + summary +
         "。技能激活只会更新当前上下文，不会返回加工结果、中间产物或额外工具输出；你必须基于已激活技能的规则自行完成下一步内容构造。"
         "不要向用户复述技能激活过程，不要输出 `<tool_call>`、`<activated_skill>` 或其他协议标签，也不要再次激活相同技能。"
         "基于更新后的技能上下文继续当前任务；如果下一步需要工具，直接发起真实工具调用。";
}

}  // namespace vantor::interactive_runtime
