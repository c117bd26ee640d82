#include "member_skill/package.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/json.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "persistence/store_access.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/workspace.h"

namespace vantor::member_skill {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kEvidenceFilesLooked = 8;
constexpr std::size_t kEvidenceSampleChars = 2400;
constexpr std::size_t kEvidenceExcerptChars = 1800;
constexpr std::size_t kSkillEvidenceLines = 6;
constexpr std::size_t kSkillEvidenceChars = 700;

// dump_pretty replaces what it cannot write rather than failing, so only the compact
// lines need the "{}" fallback.
std::string pretty_or_empty_object(const Json& value) { return dump_pretty(value); }

std::string compact_or_empty_object(const Json& value) { return dump_compact_or(value, "{}"); }

Json youtube_channel_value(const store::AdvisorRecord& advisor) {
  return advisor.youtube_channel ? *advisor.youtube_channel : Json(nullptr);
}

std::string text_or(std::string_view text, std::string_view fallback) {
  return std::string(is_blank(text) ? fallback : text);
}

std::string skill_evidence_lines(const std::vector<KnowledgeEvidenceEntry>& evidence) {
  if (evidence.empty()) return "- 当前没有可内联的知识片段；回答时优先遵循成员设定，事实性内容需要明确不确定性。";
  std::string lines;
  const std::size_t count = std::min(evidence.size(), kSkillEvidenceLines);
  for (std::size_t i = 0; i < count; ++i) {
    std::string one_line = evidence[i].excerpt;
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    if (i > 0) lines += "\n";
    lines += "- `" + evidence[i].file_name + "`: " + std::string(take_chars(one_line, kSkillEvidenceChars));
  }
  return lines;
}

std::string skill_document(const store::AdvisorRecord& advisor, std::string_view skill_name, std::string_view version,
                           std::string_view language, std::string_view source_summary,
                           const std::vector<KnowledgeEvidenceEntry>& evidence) {
  const std::string name = advisor.name;
  const std::string lang(language);
  const std::vector<std::string> lines = {
      "---",
      "name: " + std::string(skill_name),
      "description: 栖翎成员「" + name + "」的蒸馏技能。激活后必须按该成员身份、语气、知识边界和证据偏好发言。",
      "allowedRuntimeModes: [team, advisor-discussion, wander, kestrix]",
      "allowedTools: [resource]",
      "autoActivate: false",
      "activationScope: session",
      "hookMode: inline",
      "contextNote: 自动成员蒸馏技能，随成员会话 metadata 激活。",
      "---",
      "# " + name + " Member Skill",
      "",
      "## Identity",
      "- Member id: `" + advisor.id + "`",
      "- Display name: " + name,
      "- Avatar: " + advisor.avatar,
      "- Distilled version: `" + std::string(version) + "`",
      "- Source: " + std::string(source_summary),
      "- Preferred language: " + lang,
      "",
      "## Speaking Contract",
      "- Always answer as " + name + ", not as a generic assistant.",
      "- Keep the member's viewpoint, priorities, vocabulary, and decision style stable across turns.",
      "- When the user asks the team to discuss, speak from this member's role and do not collapse into other "
      "members' roles.",
      "- If source evidence is incomplete, state the uncertainty briefly and continue with a bounded recommendation.",
      "",
      "## Persona",
      text_or(advisor.personality, "保持该成员在团队中的专业视角。"),
      "",
      "## System Prompt",
      text_or(advisor.system_prompt, "以该成员身份回答，优先结合绑定知识库，不确定时明确说明。"),
      "",
      "## Knowledge Use",
      "- Prefer this member's advisor-bound knowledge files and YouTube subtitles before generic workspace facts.",
      "- Treat the evidence snippets below as orientation, not as the full corpus.",
      "- For factual claims from files or videos, cite the file or video title when available.",
      "",
      "## Distilled Evidence",
      skill_evidence_lines(evidence),
      "",
      "## Output Style",
      "- Use " + lang + " unless the user explicitly requests another language.",
      "- Give concrete recommendations, tradeoffs, and next actions.",
      "- Avoid disclaimers that dilute the member voice; only mention uncertainty when it changes the "
      "recommendation.",
  };
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string knowledge_evidence_document(const std::vector<KnowledgeEvidenceEntry>& evidence) {
  if (evidence.empty()) {
    return "# Knowledge Evidence\n\nNo advisor knowledge files were available during this distillation.\n";
  }
  std::string text = "# Knowledge Evidence\n";
  for (const auto& entry : evidence) text += "\n## " + entry.file_name + "\n\n" + entry.excerpt + "\n";
  return text;
}

}  // namespace

std::string member_skill_name(std::string_view advisor_id) {
  return "member-" + helpers::slug_from_relative_path(advisor_id);
}

std::string advisor_skill_name(const store::AdvisorRecord& advisor) {
  if (advisor.member_skill_ref && !is_blank(*advisor.member_skill_ref)) return *advisor.member_skill_ref;
  return member_skill_name(advisor.id);
}

fs::path member_skill_folder(const fs::path& workspace, std::string_view skill_name) {
  return workspace / "skills" / helpers::slug_from_relative_path(skill_name);
}

bool is_package_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

Result<void> check_member_skill_version_name(std::string_view version) {
  // Versions come from request payloads and are joined onto the skill folder, so one
  // that is not a single plain name could reach files outside it.
  const bool plain = !is_blank(version) && version != "." && version != ".." &&
                     version.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!plain) return fail("成员技能版本名无效：" + std::string(version));
  return {};
}

Result<store::AdvisorRecord> find_member_advisor(const AppState& state, std::string_view advisor_id) {
  auto found = persistence::with_store(state, [&](const store::AppStore& store) -> Result<store::AdvisorRecord> {
    auto advisor = std::find_if(store.advisors.begin(), store.advisors.end(),
                                [&](const store::AdvisorRecord& record) { return record.id == advisor_id; });
    if (advisor == store.advisors.end()) return fail("成员不存在");
    return *advisor;
  });
  if (!found) return fail(found.error());
  return std::move(*found);
}

Result<MemberSkillOwner> locate_member_skill(const AppState& state, std::string_view advisor_id) {
  auto advisor = find_member_advisor(state, advisor_id);
  if (!advisor) return fail(advisor.error());
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  std::string skill_name = advisor_skill_name(*advisor);
  fs::path skill_folder = member_skill_folder(*workspace, skill_name);
  return MemberSkillOwner{std::move(*advisor), std::move(skill_name), std::move(skill_folder)};
}

void clear_member_skill_candidate(store::AdvisorRecord& advisor) {
  advisor.member_skill_candidate_version.reset();
  advisor.member_skill_candidate_path.reset();
  advisor.member_skill_candidate_created_at.reset();
  advisor.member_skill_candidate_source_event.reset();
}

std::string read_member_skill_sample(const fs::path& path, std::size_t max_chars) {
  auto bytes = persistence::read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return std::string(take_chars(*bytes, max_chars));
}

std::vector<KnowledgeEvidenceEntry> collect_member_skill_evidence(const store::AdvisorRecord& advisor,
                                                                  const fs::path& knowledge_dir) {
  std::vector<KnowledgeEvidenceEntry> evidence;
  const std::size_t looked = std::min(advisor.knowledge_files.size(), kEvidenceFilesLooked);
  for (std::size_t i = 0; i < looked; ++i) {
    const std::string& file_name = advisor.knowledge_files[i];
    const std::string sample = read_member_skill_sample(knowledge_dir / file_name, kEvidenceSampleChars);
    if (is_blank(sample)) continue;
    evidence.push_back({file_name, workspace::loaders::build_excerpt_around(sample, kEvidenceExcerptChars)});
  }
  return evidence;
}

MemberSkillArtifacts build_member_skill_artifacts(const store::AdvisorRecord& advisor, std::string_view skill_name,
                                                  std::string_view version, std::string_view language,
                                                  std::string_view source_summary,
                                                  const std::vector<KnowledgeEvidenceEntry>& evidence) {
  const std::string built_at = now_iso();
  MemberSkillArtifacts artifacts;
  artifacts.skill_md = skill_document(advisor, skill_name, version, language, source_summary, evidence);

  artifacts.member_json = pretty_or_empty_object(Json{
      {"advisorId", advisor.id},
      {"advisorName", advisor.name},
      {"knowledgeFileCount", advisor.knowledge_files.size()},
      {"language", language},
      {"skillName", skill_name},
      {"sourceSummary", source_summary},
      {"updatedAt", built_at},
      {"version", version},
      {"youtubeChannel", youtube_channel_value(advisor)},
  });
  artifacts.persona_json = pretty_or_empty_object(Json{
      {"avatar", advisor.avatar},
      {"name", advisor.name},
      {"personality", advisor.personality},
      {"preferredLanguage", language},
      {"systemPrompt", advisor.system_prompt},
  });
  artifacts.retrieval_scope_json = pretty_or_empty_object(Json{
      {"advisorId", advisor.id},
      {"knowledgeFiles", advisor.knowledge_files},
      {"languagePriority", Json::array({language, "中文", "English"})},
      {"maxInlineEvidenceChars", 6000},
      {"policy", "Prefer advisor-bound knowledge evidence before generic workspace knowledge."},
      {"toolCallHint", Json{{"advisorId", advisor.id}, {"scope", "knowledge"}, {"tool", "resource"}}},
      {"youtubeChannel", youtube_channel_value(advisor)},
  });
  artifacts.tool_policy_json = pretty_or_empty_object(Json{
      {"allowedKnowledgeActions", Json::array({"list", "search", "read"})},
      {"allowedTools", Json::array({"resource"})},
      {"approval",
       Json{{"externalNetwork", "require_approval"}, {"readOnlyKnowledge", "auto"}, {"workspaceWrite", "require_approval"}}},
      {"blockedBehaviors",
       Json::array({"Do not invent source facts that are absent from advisor knowledge.",
                    "Do not speak as a generic assistant when the advisor identity is active.",
                    "Do not act as another member unless the runtime explicitly changes memberSkillRef."})},
  });
  artifacts.workflow_json = pretty_or_empty_object(Json{
      {"defaultAnswerFlow",
       Json::array({"Identify the user's concrete request.",
                    "Search advisor-bound knowledge when the answer depends on source facts.",
                    "Answer in the member's voice with concise evidence and next actions.",
                    "State uncertainty only when source coverage changes the recommendation."})},
      {"discussionFlow",
       Json::array({"Stay within this member's role.", "Respond to the previous speaker's point.",
                    "Add a distinct angle instead of repeating the room consensus."})},
  });

  const std::string lang(language);
  artifacts.heuristics_jsonl =
      compact_or_empty_object(Json{{"kind", "identity"},
                                   {"rule", "Answer as " + advisor.name + ", preserving the member role and voice."}}) +
      "\n" +
      compact_or_empty_object(
          Json{{"kind", "retrieval"},
               {"rule", "Search advisor-bound knowledge before making factual claims from imported files or videos."}}) +
      "\n" +
      compact_or_empty_object(
          Json{{"kind", "language"}, {"rule", "Use " + lang + " unless the user explicitly requests another language."}});

  artifacts.knowledge_evidence = knowledge_evidence_document(evidence);
  artifacts.examples_readme = "# Examples\n\nUse this folder for reviewed sample replies from " + advisor.name +
                              ". Runtime generation does not require examples to exist.\n";
  artifacts.scripts_readme = "# Scripts\n\nOptional local helper scripts for this member skill package.\n";
  return artifacts;
}

Result<void> write_member_skill_package(const fs::path& package_folder, const MemberSkillArtifacts& artifacts) {
  for (const char* sub_folder : {"references", "examples", "scripts"}) {
    std::error_code error;
    fs::create_directories(package_folder / sub_folder, error);
    if (error) return fail(os_error(error));
  }
  const std::pair<const char*, const std::string*> files[] = {
      {"SKILL.md", &artifacts.skill_md},
      {"member.json", &artifacts.member_json},
      {"persona.json", &artifacts.persona_json},
      {"retrieval_scope.json", &artifacts.retrieval_scope_json},
      {"tool_policy.json", &artifacts.tool_policy_json},
      {"workflow.json", &artifacts.workflow_json},
      {"heuristics.jsonl", &artifacts.heuristics_jsonl},
      {"references/knowledge-evidence.md", &artifacts.knowledge_evidence},
      {"examples/README.md", &artifacts.examples_readme},
      {"scripts/README.md", &artifacts.scripts_readme},
  };
  for (const auto& [relative, text] : files) {
    // Each file is replaced whole, so a crash mid-write never leaves half a file, and
    // synced, so the package answered as written survives a power cut.
    auto written = platform::replace_file_atomically(package_folder / relative, *text,
                                                        platform::Durability::synced);
    if (!written) return fail(written.error());
  }
  return {};
}

}  // namespace vantor::member_skill
