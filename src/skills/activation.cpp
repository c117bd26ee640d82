#include "skills/activation.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "skills/catalog.h"
#include "skills/session_state.h"
#include "tool_names/tool_names.h"
#include "tool_names/tool_packs.h"

namespace vantor::skills::activation {

namespace {

constexpr std::size_t kDefaultMaxPromptChars = 3200;

bool contains_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The trimmed non-blank values of one prompt setting, one per line.
template <typename Field>
std::string joined_setting(const std::vector<LoadedSkillRecord>& skills, Field field) {
  std::string out;
  for (const auto& skill : skills) {
    const auto& value = skill.metadata.*field;
    if (!value) continue;
    const std::string_view trimmed = trim_text(*value);
    if (trimmed.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    out.append(trimmed);
  }
  return out;
}

// The first `limit` characters; skill bodies are mostly ASCII, where characters are bytes.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const std::string_view head = text.substr(0, limit);
  if (std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return head;
  return take_chars(text, limit);
}

void keep_only(std::vector<std::string>& tools, const std::vector<std::string>& allowed) {
  std::erase_if(tools, [&](const std::string& tool) { return !contains_name(allowed, tool); });
}

}  // namespace

SkillHookOutput build_skill_hook_output(const std::vector<LoadedSkillRecord>& active_skills) {
  SkillHookOutput output;
  output.prompt_prefix = joined_setting(active_skills, &helpers::skill_loader::SkillMetadataRecord::prompt_prefix);
  output.prompt_suffix = joined_setting(active_skills, &helpers::skill_loader::SkillMetadataRecord::prompt_suffix);
  output.context_note = joined_setting(active_skills, &helpers::skill_loader::SkillMetadataRecord::context_note);
  for (const auto& skill : active_skills) {
    output.skill_names.push_back(skill.name);
    const std::size_t limit = skill.metadata.max_prompt_chars.value_or(kDefaultMaxPromptChars);
    const std::string_view body = first_chars(trim_text(skill.body), limit);
    if (body.empty()) continue;
    if (!output.hook_sections.empty()) output.hook_sections.append("\n\n");
    output.hook_sections.append("### ").append(skill.name).append(" [");
    output.hook_sections.append(skill.metadata.hook_mode.value_or("inline")).append("]\n");
    output.hook_sections.append(body).push_back('\n');
  }
  return output;
}

std::string normalized_runtime_mode_name(std::string_view mode) {
  std::string lowered = ascii_lower(trim_text(mode));
  if (lowered.empty() || lowered == "chat" || lowered == "default" || lowered == "chatroom") return "team";
  if (lowered == "image" || lowered == "image-gen" || lowered == "image_generate") return "image-generation";
  if (lowered == "background") return "background-maintenance";
  return lowered;
}

std::vector<std::string> normalized_set(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    const std::string_view trimmed = trim_text(name);
    if (trimmed.empty()) continue;
    std::string canonical(tool_names::canonical_tool_name(ascii_lower(trimmed)));
    if (!contains_name(out, canonical)) out.push_back(std::move(canonical));
  }
  return out;
}

bool skill_allows_runtime_mode(const LoadedSkillRecord& skill, std::string_view mode) {
  if (skill.disabled) return false;
  if (skill.metadata.allowed_runtime_modes.empty()) return true;
  const std::string wanted = normalized_runtime_mode_name(mode);
  for (const auto& entry : normalized_set(skill.metadata.allowed_runtime_modes)) {
    const std::string normalized = normalized_runtime_mode_name(entry);
    if (normalized == wanted || normalized == "*" || normalized == "all") return true;
  }
  return false;
}

std::vector<std::string> apply_skill_tool_permissions(const std::vector<std::string>& tools,
                                                      const std::vector<LoadedSkillRecord>& active_skills) {
  std::vector<std::string> allowed = normalized_set(tools);
  for (const auto& skill : active_skills) {
    if (skill.metadata.allowed_tool_pack) {
      if (auto pack = tool_names::pack_by_name(*skill.metadata.allowed_tool_pack)) {
        const auto pack_tools = tool_names::internal_tool_names(*pack);
        std::erase_if(allowed, [&](const std::string& tool) {
          return std::find(pack_tools.begin(), pack_tools.end(), tool) == pack_tools.end();
        });
      }
    }
    if (!skill.metadata.allowed_tools.empty()) keep_only(allowed, normalized_set(skill.metadata.allowed_tools));
    if (!skill.metadata.blocked_tools.empty()) {
      const std::vector<std::string> blocked = normalized_set(skill.metadata.blocked_tools);
      std::erase_if(allowed, [&](const std::string& tool) { return contains_name(blocked, tool); });
    }
  }
  return allowed;
}

ResolvedSkillSet resolve_skill_set(const std::vector<vantor::runtime_records::SkillRecord>& skills,
                                   std::string_view runtime_mode, const Json* metadata,
                                   const std::vector<std::string>& tools) {
  ResolvedSkillSet resolved;
  resolved.catalog_skills = catalog::build_skill_catalog_snapshot(skills).skills;

  const std::vector<std::string> requested = session_state::requested_session_skill_names(metadata);
  std::vector<std::string> turn_names;
  if (metadata != nullptr && metadata->is_object()) {
    if (auto hints = metadata->find("taskHints"); hints != metadata->end()) {
      turn_names = session_state::requested_session_skill_names(&*hints);
    }
  }

  for (const auto& skill : resolved.catalog_skills) {
    if (!skill_allows_runtime_mode(skill, runtime_mode)) continue;
    if (!skill.metadata.hidden) resolved.available_skills.push_back(skill);
    if (!contains_name(requested, skill.name)) continue;
    const bool turn_scoped = helpers::skill_loader::normalized_activation_scope(skill.metadata.activation_scope) == "turn";
    if (turn_scoped && !contains_name(turn_names, skill.name)) continue;
    resolved.active_skills.push_back(skill);
  }

  resolved.allowed_tools = apply_skill_tool_permissions(tools, resolved.active_skills);
  resolved.hook_output = build_skill_hook_output(resolved.active_skills);
  resolved.manual_invocation_available = std::any_of(tools.begin(), tools.end(), [](const std::string& tool) {
    return tool == "workflow" || tool == "skill";
  });
  return resolved;
}

}  // namespace vantor::skills::activation
