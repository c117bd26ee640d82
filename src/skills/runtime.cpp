#include "skills/runtime.h"

#include "skills/activation.h"
#include "skills/catalog.h"
#include "skills/prompt.h"
#include "tool_names/tool_packs.h"

namespace vantor::skills::runtime {

SkillRuntimeState build_skill_runtime_state(
    const std::vector<vantor::runtime_records::SkillRecord>& skills, std::string_view runtime_mode,
    const Json* metadata, const std::vector<std::string>& tools) {
  skills::activation::ResolvedSkillSet resolved =
      skills::activation::resolve_skill_set(skills, runtime_mode, metadata, tools);
  skills::prompt::SkillPromptBundle bundle = skills::prompt::build_skill_prompt_bundle(resolved);
  SkillRuntimeState state;
  state.catalog_skills = std::move(resolved.catalog_skills);
  state.active_skills = std::move(resolved.active_skills);
  state.allowed_tools = std::move(resolved.allowed_tools);
  state.prompt_prefix = std::move(bundle.prompt_prefix);
  state.prompt_suffix = std::move(bundle.prompt_suffix);
  state.context_note = std::move(bundle.context_note);
  state.skill_prompt = std::move(bundle.skill_prompt);
  return state;
}

std::pair<std::vector<Json>, watcher::SkillWatcherSnapshot> skills_catalog_list_value(
    const std::vector<vantor::runtime_records::SkillRecord>& skills,
    const std::optional<std::string>& discovery_fingerprint, bool include_body) {
  // Only the catalog is needed: listing it does not resolve any session's skills.
  const std::vector<LoadedSkillRecord> catalog = catalog::build_skill_catalog_snapshot(skills).skills;
  const std::string discovery = discovery_fingerprint.value_or("");
  watcher::SkillWatcherSnapshot snapshot = watcher::build_skill_watcher_snapshot_with_discovery(catalog, discovery);
  std::vector<Json> items = watcher::skill_catalog_entry_values(skills, catalog, snapshot, discovery, include_body);
  return {std::move(items), std::move(snapshot)};
}

std::optional<LoadedSkillRecord> find_catalog_skill_by_name(const std::vector<vantor::runtime_records::SkillRecord>& skills,
                                                            std::string_view name) {
  return catalog::find_skill_catalog_entry_by_name(catalog::build_skill_catalog_snapshot(skills), name);
}

std::vector<SkillActivationItem> active_skill_activation_items(
    const std::vector<vantor::runtime_records::SkillRecord>& skills, std::string_view runtime_mode,
    const Json* metadata) {
  const auto pack_tools = tool_names::internal_tool_names(tool_names::pack_for_runtime_mode(runtime_mode));
  const std::vector<std::string> tools(pack_tools.begin(), pack_tools.end());
  std::vector<SkillActivationItem> items;
  for (auto& skill : build_skill_runtime_state(skills, runtime_mode, metadata, tools).active_skills) {
    items.push_back(SkillActivationItem{std::move(skill.name), std::move(skill.description)});
  }
  return items;
}

std::vector<std::string> active_skill_activation_names(const store::AppStore& store, std::string_view runtime_mode,
                                                       const std::optional<Json>& metadata) {
  std::vector<std::string> names;
  for (auto& item : active_skill_activation_items(store.skills, runtime_mode, metadata ? &*metadata : nullptr)) {
    names.push_back(std::move(item.name));
  }
  return names;
}

}  // namespace vantor::skills::runtime
