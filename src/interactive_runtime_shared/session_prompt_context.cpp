#include "interactive_runtime_shared/session_prompt_context.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "interactive_runtime_shared/prompt_sections.h"
#include "store/app_store.h"
#include "tools/registry/prompt_tool_lines.h"

namespace vantor::interactive_runtime_shared {

namespace {

const ChatSessionRecord* find_chat_session(const AppStore& store, std::string_view session_id) {
  for (const ChatSessionRecord& session : store.chat_sessions) {
    if (session.id == session_id) return &session;
  }
  return nullptr;
}

std::optional<Json> session_metadata(const AppStore& store, std::optional<std::string_view> session_id) {
  if (!session_id) return std::nullopt;
  const ChatSessionRecord* session = find_chat_session(store, *session_id);
  if (session == nullptr || !session->metadata || session->metadata->is_null()) return std::nullopt;
  return session->metadata;
}

// What the session's active skills add to the prompt. No skill runtime is part of
// this build, so no skill is active and nothing is added.
struct SessionSkillPrompt {
  std::string skills_section;
  std::string prompt_prefix;
  std::string prompt_suffix;
  std::string context_text;
  std::vector<std::string> active_skill_names;
};

SessionSkillPrompt session_skill_prompt(const AppStore&, std::string_view, const std::optional<Json>&) {
  return {};
}

// The session's running media task. This build runs no media tasks from chat.
std::string session_active_media_task_section(const AppStore&, std::optional<std::string_view>) { return {}; }

}  // namespace

std::string base_runtime_context_line(std::string_view runtime_mode, const helpers::HostRuntimeFacts& facts) {
  return "runtime_mode=" + std::string(runtime_mode) + "; " + helpers::host_runtime_line(facts);
}

SessionPromptContext gather_session_prompt_facts(const AppStore& store, std::optional<std::string_view> session_id,
                                                 std::string_view runtime_mode) {
  const std::optional<Json> metadata = session_metadata(store, session_id);
  std::optional<Json> effective = effective_member_runtime_metadata(store, metadata);
  if (!effective) effective = metadata;

  SessionSkillPrompt skills = session_skill_prompt(store, runtime_mode, effective);
  const helpers::HostRuntimeFacts host = helpers::default_host_runtime_facts();

  SessionPromptContext context;
  context.runtime_line = base_runtime_context_line(runtime_mode, host);
  if (!skills.active_skill_names.empty()) {
    context.runtime_line += "; active_skills=";
    for (std::size_t i = 0; i < skills.active_skill_names.size(); ++i) {
      if (i > 0) context.runtime_line += ',';
      context.runtime_line += skills.active_skill_names[i];
    }
  }
  if (std::string_view skill_context = trim_text(skills.context_text); !skill_context.empty()) {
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
  context.active_skill_count = skills.active_skill_names.size();
  context.active_speaker_section = active_speaker_prompt_section(effective, store.advisors);
  context.explicit_knowledge_section = explicit_knowledge_prompt_section(effective);
  context.explicit_asset_section = explicit_asset_prompt_section(effective);
  context.active_member_speaker = has_active_member_speaker(effective);
  context.subagent_role_overlay_section = subagent_role_overlay_section(effective);
  context.active_media_task_section = session_active_media_task_section(store, session_id);
  context.host_runtime_context_section = helpers::render_host_runtime_context_section(host);
  return context;
}

std::optional<std::string> session_working_directory(const AppStore& store, std::string_view session_id) {
  const ChatSessionRecord* session = find_chat_session(store, session_id);
  if (session == nullptr || !session->metadata) return std::nullopt;
  auto folder = payload_string(*session->metadata, "workingDirectory");
  if (!folder) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::path(*folder), error)) return std::nullopt;
  return folder;
}

}  // namespace vantor::interactive_runtime_shared
