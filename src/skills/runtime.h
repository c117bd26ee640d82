#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "helpers/skill_loader.h"
#include "runtime_records/mcp_skill_hook.h"
#include "skills/watcher.h"
#include "store/app_store.h"

namespace vantor::skills::runtime {

using helpers::skill_loader::LoadedSkillRecord;

// The skills of one session in one turn.
struct SkillRuntimeState {
  std::vector<LoadedSkillRecord> catalog_skills;
  std::vector<LoadedSkillRecord> active_skills;
  // The tools the session may still use after the active skills' tool permissions.
  std::vector<std::string> allowed_tools;
  std::string prompt_prefix;
  std::string prompt_suffix;
  std::string context_note;
  std::string skill_prompt;
};

// One active skill as the chat and runtime channels show it.
struct SkillActivationItem {
  std::string name;
  std::string description;
};

// The session's skill state for a turn, from the store's skills, the runtime mode, the
// session's effective metadata and the turn's tool names: the resolved skill set
// (skills::activation::resolve_skill_set) with its prompt texts
// (skills::prompt::build_skill_prompt_bundle). Never fails.
SkillRuntimeState build_skill_runtime_state(
    const std::vector<vantor::runtime_records::SkillRecord>& skills, std::string_view runtime_mode,
    const Json* metadata, const std::vector<std::string>& tools);

// The listing entries of the visible skills (store order) and the watcher snapshot of
// the whole catalog; an absent discovery fingerprint counts as empty.
std::pair<std::vector<Json>, watcher::SkillWatcherSnapshot> skills_catalog_list_value(
    const std::vector<vantor::runtime_records::SkillRecord>& skills,
    const std::optional<std::string>& discovery_fingerprint, bool include_body);

// The first catalog skill named like the trimmed name, ASCII case ignored.
std::optional<LoadedSkillRecord> find_catalog_skill_by_name(const std::vector<vantor::runtime_records::SkillRecord>& skills,
                                                            std::string_view name);

// The skills active for the metadata in the mode, given the tools of the mode's pack.
std::vector<SkillActivationItem> active_skill_activation_items(
    const std::vector<vantor::runtime_records::SkillRecord>& skills, std::string_view runtime_mode,
    const Json* metadata);

// The names of those skills, from the store's skill list, for the chat send's trace.
std::vector<std::string> active_skill_activation_names(const store::AppStore& store, std::string_view runtime_mode,
                                                       const std::optional<Json>& metadata);

}  // namespace vantor::skills::runtime
