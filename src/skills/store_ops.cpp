#include "skills/store_ops.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "persistence/saved_store_change.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"
#include "skills/activation.h"
#include "skills/runtime.h"
#include "skills/session_state.h"
#include "skills/store_sync.h"

namespace vantor::skills::store_ops {

using vantor::runtime_records::SkillRecord;

namespace {

template <typename Match>
std::optional<SkillRecord> first_store_skill(const store::AppStore& store, Match match) {
  auto found = std::find_if(store.skills.begin(), store.skills.end(), match);
  if (found == store.skills.end()) return std::nullopt;
  return *found;
}

}  // namespace

Result<std::optional<SkillRecord>> find_skill_by_location(const AppState& state, std::string_view location) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return first_store_skill(store, [&](const SkillRecord& skill) { return skill.location == location; });
  });
}

Result<std::optional<SkillRecord>> find_skill_by_name(const AppState& state, std::string_view name) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return first_store_skill(store, [&](const SkillRecord& skill) { return skill.name == name; });
  });
}

Result<std::pair<std::vector<Json>, watcher::SkillWatcherSnapshot>> list_skills_catalog_in_store(
    const AppState& state, const std::optional<std::string>& discovery_fingerprint, bool include_bodies) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return runtime::skills_catalog_list_value(store.skills, discovery_fingerprint, include_bodies);
  });
}

Result<std::set<std::string>> installed_skill_name_set(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    std::set<std::string> names;
    for (const auto& skill : store.skills) names.insert(ascii_lower(skill.name));
    return names;
  });
}

Result<Json> set_skill_disabled(AppState& state, std::string_view name, bool disable) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Json {
    auto found = std::find_if(store.skills.begin(), store.skills.end(),
                              [&](const SkillRecord& skill) { return skill.name == name; });
    if (found == store.skills.end()) return Json{{"success", false}, {"error", "技能不存在"}};
    const bool builtin = found->is_builtin.value_or(false) || found->source_scope == "builtin";
    if (builtin && disable) {
      found->disabled = false;
      return Json{{"success", false}, {"error", "内置技能不可关闭"}};
    }
    // The user turns a skill on for the text and folder it has now; turning it off, or
    // on again after a change, clears the change that was waiting for them.
    found->disabled = disable;
    found->change.reset();
    found->previous_body.reset();
    if (disable || builtin) {
      found->enabled_hash.reset();
      found->enabled_folder.reset();
    } else {
      found->enabled_hash = store_sync::skill_text_hash(found->body);
      found->enabled_folder = found->folder;
    }
    return Json{{"success", true}};
  });
}

std::string default_uninstall_scope(const std::optional<std::string>& payload_scope,
                                    const std::optional<std::string>& skill_scope) {
  if (payload_scope) return *payload_scope;
  if (skill_scope == "workspace") return "workspace";
  return "user";
}

Result<InvocationTarget> resolve_invocation_target(const AppState& state, const std::optional<std::string>& session_id,
                                                   const std::optional<std::string>& runtime_mode,
                                                   std::string_view skill_name) {
  auto found = persistence::with_store(state, [&](const store::AppStore& store) {
    std::optional<std::string> mode;
    if (session_id) {
      const bool known = store::find_session_record(store.chat_sessions, *session_id) != nullptr;
      if (known) mode = session_manager::resolve_runtime_mode_for_session(store, *session_id);
    }
    if (!mode) mode = runtime_mode.value_or("default");
    return std::make_pair(runtime::find_catalog_skill_by_name(store.skills, skill_name),
                          activation::normalized_runtime_mode_name(*mode));
  });
  if (!found) return fail(found.error());
  if (!found->first) return fail("技能不存在: " + std::string(skill_name));
  return InvocationTarget{std::move(*found->first), std::move(found->second)};
}

Result<std::vector<std::string>> record_session_skill_invocation(AppState& state, std::string_view session_id,
                                                                 std::string_view skill_name) {
  // The session keeps the skill on only once the disk holds it, so an invocation the
  // disk refused leaves the session as it was and one answered survives a crash.
  return persistence::saved_store_mut<&store::AppStore::chat_sessions>(
      state, [&](store::AppStore& store) -> Result<std::vector<std::string>> {
        store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, session_id);
        if (!session) return fail("session not found: " + std::string(session_id));
        return session_state::merge_requested_skills_into_session(
            *session, {std::string(skill_name)}, session_state::SkillActivationSource::explicit_, "skills.invoke");
      });
}

}  // namespace vantor::skills::store_ops
