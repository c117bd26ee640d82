#include "interactive_runtime_shared/session_prompt_context.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "interactive_runtime_shared/prompt_sections.h"
#include "media_task_context/media_task_context.h"
#include "skills/activation.h"
#include "skills/prompt.h"
#include "store/app_store.h"
#include "tools/registry/prompt_tool_lines.h"
#include "tools/registry_plan.h"

namespace vantor::interactive_runtime_shared {

namespace {

const store::ChatSessionRecord* find_chat_session(const store::AppStore& store, std::string_view session_id) {
  return store::find_session_record(store.chat_sessions, session_id);
}

std::optional<Json> session_metadata(const store::AppStore& store, std::optional<std::string_view> session_id) {
  if (!session_id) return std::nullopt;
  const store::ChatSessionRecord* session = find_chat_session(store, *session_id);
  if (session == nullptr || !session->metadata || session->metadata->is_null()) return std::nullopt;
  return session->metadata;
}

}  // namespace

std::string base_runtime_context_line(std::string_view runtime_mode, const helpers::HostRuntimeFacts& facts) {
  return "runtime_mode=" + std::string(runtime_mode) + "; " + helpers::host_runtime_line(facts);
}

SessionPromptFacts gather_session_prompt_facts(const store::AppStore& store, std::optional<std::string_view> session_id,
                                                 std::string_view runtime_mode) {
  const std::optional<Json> metadata = session_metadata(store, session_id);
  std::optional<Json> effective = effective_member_runtime_metadata(store, metadata);
  if (!effective) effective = metadata;

  const Json* effective_value = effective ? &*effective : nullptr;
  const std::vector<std::string> base_tools = tools::base_tool_names_for_metadata(runtime_mode, effective_value);
  const skills::activation::ResolvedSkillSet resolved =
      skills::activation::resolve_skill_set(store.skills, runtime_mode, effective_value, base_tools);
  skills::prompt::SkillPromptBundle skills = skills::prompt::build_skill_prompt_bundle(resolved);
  const helpers::HostRuntimeFacts host = helpers::default_host_runtime_facts();

  SessionPromptFacts context;
  context.runtime_line = base_runtime_context_line(runtime_mode, host);
  for (std::size_t i = 0; i < resolved.active_skills.size(); ++i) {
    context.runtime_line += i == 0 ? "; active_skills=" : ",";
    context.runtime_line += resolved.active_skills[i].name;
  }
  if (std::string_view skill_context = trim_text(skills.context_note); !skill_context.empty()) {
    context.runtime_line += "; skill_context=" + std::string(skill_context);
  }
  if (effective && effective->is_object()) {
    auto subagent = effective->find("isSubagentSession");
    if (subagent != effective->end() && subagent->is_boolean() && subagent->get<bool>()) {
      if (auto role = payload_string(*effective, "roleId")) context.runtime_line += "; subagent_role=" + *role;
    }
  }

  context.tool_lines = tools::registry::prompt_tool_lines_for_session(store, runtime_mode, session_id);
  context.skills_section = std::move(skills.skills_section);
  context.prompt_prefix = std::move(skills.prompt_prefix);
  context.prompt_suffix = std::move(skills.prompt_suffix);
  context.active_skill_count = resolved.active_skills.size();
  context.active_speaker_section = active_speaker_prompt_section(effective, store.advisors);
  context.explicit_knowledge_section = explicit_knowledge_prompt_section(effective);
  context.explicit_asset_section = explicit_asset_prompt_section(effective);
  context.active_member_speaker = has_active_member_speaker(effective);
  context.subagent_role_overlay_section = subagent_role_overlay_section(effective);
  context.active_media_task_section = media_task_context::active_media_task_prompt_section(store, session_id);
  context.host_runtime_context_section = helpers::render_host_runtime_context_section(host);
  return context;
}

}  // namespace vantor::interactive_runtime_shared
