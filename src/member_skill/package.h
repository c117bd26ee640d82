#pragma once

// What an advisor's member skill package is: its name, its folder, the ten texts it
// holds and how they are written.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/advisor_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::member_skill {

// The ten texts of one package, in the order they are written.
struct MemberSkillArtifacts {
  std::string skill_md;
  std::string member_json;
  std::string persona_json;
  std::string retrieval_scope_json;
  std::string tool_policy_json;
  std::string workflow_json;
  std::string heuristics_jsonl;
  std::string knowledge_evidence;  // references/knowledge-evidence.md
  std::string examples_readme;
  std::string scripts_readme;
};

// One knowledge file's excerpt: the `knowledgeFiles` entry as stored and at most 1,800
// characters of its text.
struct KnowledgeEvidenceEntry {
  std::string file_name;
  std::string excerpt;
};

// "member-" and the slug of the advisor id ("team/a.b" gives "member-team-a-b").
std::string member_skill_name(std::string_view advisor_id);

// The skill name an advisor's sessions and packages go by: its `memberSkillRef` when
// that is not blank (as stored), else member_skill_name of its id.
std::string advisor_skill_name(const store::AdvisorRecord& advisor);

// The advisor's skill folder: "skills" and the slug of the skill name inside the
// workspace folder.
std::filesystem::path member_skill_folder(const std::filesystem::path& workspace, std::string_view skill_name);

// Checks that a version names one plain folder: not blank, not "." or "..", and free
// of "/", "\" and NUL. Fails with "成员技能版本名无效：" and the text.
Result<void> check_member_skill_version_name(std::string_view version);

// An advisor with its member skill name and skill folder, for the operations on its
// package.
struct MemberSkillOwner {
  store::AdvisorRecord advisor;
  std::string skill_name;
  std::filesystem::path skill_folder;
};

// find_member_advisor, then the workspace folder; fails with either's error.
Result<MemberSkillOwner> locate_member_skill(const AppState& state, std::string_view advisor_id);

// Clears the four fields that record a pending distillation candidate.
void clear_member_skill_candidate(store::AdvisorRecord& advisor);

// True when the path is a regular file or a link to one; any error counts as false.
bool is_package_file(const std::filesystem::path& path);

// A copy of the first advisor whose id equals `advisor_id` byte for byte; "成员不存在"
// when there is none, "状态锁已损坏" when the store lock is damaged.
Result<store::AdvisorRecord> find_member_advisor(const AppState& state, std::string_view advisor_id);

// The file's first `max_chars` characters; the empty text for a file that is missing,
// unreadable or not UTF-8.
std::string read_member_skill_sample(const std::filesystem::path& path, std::size_t max_chars);

// Excerpts of the advisor's first eight knowledge files (in stored order) that hold
// more than white space: 2,400-character samples cut with build_excerpt_around to
// 1,800 characters.
std::vector<KnowledgeEvidenceEntry> collect_member_skill_evidence(const store::AdvisorRecord& advisor,
                                                                  const std::filesystem::path& knowledge_dir);

// The package texts for one distillation. Reads the clock once (member.json's
// "updatedAt"); never fails.
MemberSkillArtifacts build_member_skill_artifacts(const store::AdvisorRecord& advisor, std::string_view skill_name,
                                                  std::string_view version, std::string_view language,
                                                  std::string_view source_summary,
                                                  const std::vector<KnowledgeEvidenceEntry>& evidence);

// Writes the ten files into the folder (created with its parents), each replaced as a
// whole; other entries of the folder stay. Stops at the first failure with the
// system's text; files written before it stay.
Result<void> write_member_skill_package(const std::filesystem::path& package_folder,
                                        const MemberSkillArtifacts& artifacts);

}  // namespace vantor::member_skill
