#pragma once

// The store operations of the skills channel and the skill invocation. Each runs under
// the store lock for its own duration only; reads return copies.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "helpers/skill_loader.h"
#include "runtime_records/mcp_skill_hook.h"
#include "skills/watcher.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::skills::store_ops {

// The first store skill whose location (or name) equals the text exactly.
Result<std::optional<vantor::runtime_records::SkillRecord>> find_skill_by_location(const AppState& state,
                                                                                  std::string_view location);
Result<std::optional<vantor::runtime_records::SkillRecord>> find_skill_by_name(const AppState& state,
                                                                              std::string_view name);

// The catalog listing of the store's skills and its watcher snapshot.
Result<std::pair<std::vector<Json>, watcher::SkillWatcherSnapshot>> list_skills_catalog_in_store(
    const AppState& state, const std::optional<std::string>& discovery_fingerprint, bool include_bodies);

// The store skills' names, ASCII lower-cased.
Result<std::set<std::string>> installed_skill_name_set(const AppState& state);

// Enables or disables the first skill named exactly so: {"success": true}, or
// {"success": false, "error": "技能不存在"} for an unknown name, or
// {"success": false, "error": "内置技能不可关闭"} when disabling a built-in skill (which
// is then left enabled).
Result<Json> set_skill_disabled(AppState& state, std::string_view name, bool disable);

// The payload's scope, else "workspace" for a workspace skill, else "user".
std::string default_uninstall_scope(const std::optional<std::string>& payload_scope,
                                    const std::optional<std::string>& skill_scope);

// What an invocation works on: the skill (trimmed name, ASCII case ignored) and the
// normalised runtime mode (the session's, else the given one, else "default").
struct InvocationTarget {
  helpers::skill_loader::LoadedSkillRecord skill;
  std::string runtime_mode;
};
Result<InvocationTarget> resolve_invocation_target(const AppState& state, const std::optional<std::string>& session_id,
                                                   const std::optional<std::string>& runtime_mode,
                                                   std::string_view skill_name);

// Records an explicit invocation in the session's skill state; the names now active.
Result<std::vector<std::string>> record_session_skill_invocation(AppState& state, std::string_view session_id,
                                                                 std::string_view skill_name);

}  // namespace vantor::skills::store_ops
