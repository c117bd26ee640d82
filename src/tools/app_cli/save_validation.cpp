#include "tools/app_cli/save_validation.h"

#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "skills/activation.h"
#include "skills/bundle_sections.h"
#include "tools/app_cli/app_cli_executor.h"
#include "workspace/markdown.h"
#include "workspace/workspace.h"

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(tools::app_cli::SkillHostSaveValidatorSet, "SkillHostSaveValidatorSet",
    defaulted("appliesTo", &R::applies_to), defaulted("rules", &R::rules));

}  // namespace vantor

namespace vantor::tools::app_cli {

VANTOR_DEFINE_RECORD_IO(SkillHostSaveValidatorSet)

namespace {

constexpr std::string_view kValidatorFileName = "host-save-validators.json";

enum class SaveRuleTest { contains_any, line_equals_any, blank_line_run };

std::optional<SaveRuleTest> save_rule_test(std::string_view rule_type) {
  const std::string name = ascii_lower(trim_text(rule_type));
  if (name == "containsany" || name == "contains_any" || name == "contains-any") return SaveRuleTest::contains_any;
  if (name == "lineequalsany" || name == "line_equals_any" || name == "line-equals-any") {
    return SaveRuleTest::line_equals_any;
  }
  if (name == "blanklinerunatleast" || name == "blank_line_run_at_least" || name == "blank-line-run-at-least") {
    return SaveRuleTest::blank_line_run;
  }
  return std::nullopt;
}

bool contains_any(const SkillHostSaveRule& rule, std::string_view content) {
  if (!rule.case_insensitive) {
    for (const std::string& value : rule.values) {
      if (content.find(value) != std::string_view::npos) return true;
    }
    return false;
  }
  const std::string lowered = ascii_lower(content);
  for (const std::string& value : rule.values) {
    if (lowered.find(ascii_lower(value)) != std::string::npos) return true;
  }
  return false;
}

bool line_equals_any(const SkillHostSaveRule& rule, std::string_view content) {
  for (std::string_view line : workspace::split_markdown_lines(content)) {
    const std::string_view trimmed_line = trim_text(line);
    for (const std::string& value : rule.values) {
      const std::string_view trimmed_value = trim_text(value);
      const bool equal = rule.case_insensitive ? equals_ignore_ascii_case(trimmed_line, trimmed_value)
                                               : trimmed_line == trimmed_value;
      if (equal) return true;
    }
  }
  return false;
}

bool blank_line_run(const SkillHostSaveRule& rule, std::string_view content) {
  const std::uint64_t needed = rule.count.value_or(3);
  if (needed < 2) return content.find('\n') != std::string_view::npos;
  std::uint64_t run = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    // A CR LF pair is one line feed; a lone CR is an ordinary character.
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    run = content[i] == '\n' ? run + 1 : 0;
    if (run >= needed) return true;
  }
  return false;
}

std::string_view kind_name(AuthoringProjectKind kind) {
  return kind == AuthoringProjectKind::article ? "article" : "post";
}

// Copies of the session's active skills, resolved under the store lock; empty when the
// session or its metadata is missing or the lock is broken.
std::vector<skills::activation::LoadedSkillRecord> active_session_skills(const AppState& state,
                                                                          std::string_view session_id,
                                                                          std::string_view runtime_mode) {
  auto active = persistence::with_store(state, [&](const store::AppStore& store) {
    std::vector<skills::activation::LoadedSkillRecord> skills;
    for (const store::ChatSessionRecord& session : store.chat_sessions) {
      if (session.id != session_id) continue;
      if (!session.metadata) break;
      skills = skills::activation::resolve_skill_set(store.skills, runtime_mode, &*session.metadata, {})
                   .active_skills;
      break;
    }
    return skills;
  });
  if (!active) return {};
  return std::move(*active);
}

}  // namespace

Result<SkillHostSaveValidatorSet> read_host_save_validator_set(std::string_view text) {
  return record_io::from_text<SkillHostSaveValidatorSet>(text);
}

bool host_save_validators_apply_to(const SkillHostSaveValidatorSet& set, AuthoringProjectKind kind) {
  if (kind == AuthoringProjectKind::none) return false;
  if (set.applies_to.empty()) return true;
  for (const std::string& entry : set.applies_to) {
    if (equals_ignore_ascii_case(entry, kind_name(kind))) return true;
  }
  return false;
}

bool host_save_rule_fails(const SkillHostSaveRule& rule, std::string_view content) {
  if (is_blank(rule.message)) return false;
  auto test = save_rule_test(rule.rule_type);
  if (!test) return false;
  switch (*test) {
    case SaveRuleTest::contains_any:
      return !rule.values.empty() && contains_any(rule, content);
    case SaveRuleTest::line_equals_any:
      return !rule.values.empty() && line_equals_any(rule, content);
    case SaveRuleTest::blank_line_run:
      return blank_line_run(rule, content);
  }
  return false;
}

std::string authoring_save_failure_text(const std::vector<std::string>& failures) {
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) joined += "；";
    joined += failures[i];
  }
  return "保存前校验未通过：" + joined + "。请先修正文案后再保存。";
}

std::optional<std::string> AppCliExecutor::validate_authoring_save_content(AuthoringProjectKind kind,
                                                                           std::string_view content) const {
  if (kind == AuthoringProjectKind::none || is_blank(content)) return std::nullopt;
  if (!session_id) return std::nullopt;

  const auto active = active_session_skills(state, *session_id, runtime_mode);
  std::vector<std::string> failures;
  for (const auto& skill : active) {
    std::optional<std::filesystem::path> workspace;
    if (auto root = workspace::workspace_root(state)) workspace = std::move(*root);
    const auto sections = skills::loader::load_skill_bundle_sections_from_sources(skill.name, workspace);
    auto file = sections.rules.find(std::string(kValidatorFileName));
    if (file == sections.rules.end()) continue;
    auto set = read_host_save_validator_set(file->second);
    if (!set) {
      return "技能 " + skill.name + " 的 " + std::string(kValidatorFileName) + " 无法解析：" + set.error().message();
    }
    if (!host_save_validators_apply_to(*set, kind)) continue;
    for (const SkillHostSaveRule& rule : set->rules) {
      if (host_save_rule_fails(rule, content)) failures.push_back(skill.name + ": " + std::string(trim_text(rule.message)));
    }
  }
  if (failures.empty()) return std::nullopt;
  return authoring_save_failure_text(failures);
}

}  // namespace vantor::tools::app_cli
