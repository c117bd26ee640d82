/*
 * Checks a package folder on disk and turns the findings into a report, then into a score.
 * Validation changes no file and collects problems as report entries instead of stopping at the
 * first. Compiling picks the folder from the advisor's record and the caller's target and wraps
 * the report with that choice. Scoring compiles the current package and reads the numbers back out
 * of the JSON, so both sides depend on the same key names.
 */
#include "member_skill/validation.h"

#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "member_skill/package.h"
#include "persistence/written_files.h"
#include "tool_names/tool_names.h"

namespace vantor::member_skill {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRequiredFiles[] = {
    "SKILL.md",         "member.json",      "persona.json",
    "retrieval_scope.json", "tool_policy.json", "workflow.json",
    "heuristics.jsonl", "references/knowledge-evidence.md", "examples/README.md",
    "scripts/README.md",
};
constexpr const char* kJsonFiles[] = {"member.json", "persona.json", "retrieval_scope.json", "tool_policy.json",
                                      "workflow.json"};
// A valid package always earns the 15 points for "resource", so it starts at 70 and needs either
// two heuristics or enough evidence to pass with 85.
constexpr std::int64_t kPassMark = 80;

// The lines of a text split at LF, a CR before the LF dropped, and text after the last
// LF as a last line when not empty.
std::vector<std::string_view> text_lines(std::string_view text) {
  // "a\r\nb" gives "a" and "b"; "a\n" gives one line, as the loop ends once start reaches the end.
  // The views point into the caller's text, which has to outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::int64_t array_size(const Json& report, const char* key) {
  const Json* value = json_member(&report, key);
  return value != nullptr && value->is_array() ? static_cast<std::int64_t>(value->size()) : 0;
}

}  // namespace

Json validate_member_skill_dir(const fs::path& package_folder) {
  Json missing = Json::array();
  for (const char* relative : kRequiredFiles) {
    if (!is_package_file(package_folder / relative)) missing.push_back(relative);
  }

  Json invalid_json = Json::array();
  Json tool_policy = Json::object();
  for (const char* file : kJsonFiles) {
    const fs::path path = package_folder / file;
    // An absent file is already in the missing list; skipping it here keeps it from costing points
    // twice in the score.
    if (!is_package_file(path)) continue;
    auto text = persistence::read_file_bytes(path);
    if (!text) {
      invalid_json.push_back(Json{{"error", text.error().message()}, {"file", file}});
      continue;
    }
    auto parsed = parse_json(*text);
    if (!parsed) {
      invalid_json.push_back(Json{{"error", parsed.error().message()}, {"file", file}});
      continue;
    }
    // Only this file's contents are used later. If it is missing or malformed the empty object
    // stays, so no tools are found and the policy counts as invalid.
    if (std::string_view(file) == "tool_policy.json") tool_policy = std::move(*parsed);
  }

  std::int64_t heuristics_count = 0;
  Json invalid_heuristics = Json::array();
  if (auto text = persistence::read_file_bytes(package_folder / "heuristics.jsonl")) {
    const auto lines = text_lines(*text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = trim_text(lines[i]);
      if (line.empty()) continue;
      auto parsed = parse_json(line);
      if (parsed) {
        ++heuristics_count;
      } else {
        invalid_heuristics.push_back(Json{{"error", parsed.error().message()}, {"line", i + 1}});
      }
    }
  }

  // A set, so names that share a canonical form appear once and the report lists them sorted.
  // Entries that are not strings are passed over.
  std::set<std::string> canonical_tools;
  if (const Json* allowed = json_member(&tool_policy, "allowedTools"); allowed != nullptr && allowed->is_array()) {
    for (const auto& tool : *allowed) {
      if (tool.is_string()) {
        canonical_tools.emplace(tool_names::canonical_tool_name(tool.get_ref<const std::string&>()));
      }
    }
  }

  std::int64_t evidence_chars = 0;
  if (auto text = persistence::read_file_bytes(package_folder / "references" / "knowledge-evidence.md")) {
    evidence_chars = static_cast<std::int64_t>(char_count(*text));
  }

  const bool tool_policy_valid = canonical_tools.contains("resource");
  // A heuristics file that exists but can't be read adds no entry to the lists; the count of 0 is
  // what makes the package invalid. The evidence length plays no part here, only in the score.
  const bool valid = missing.empty() && invalid_json.empty() && invalid_heuristics.empty() && heuristics_count > 0 &&
                     tool_policy_valid;
  return Json{
      {"canonicalAllowedTools", canonical_tools},
      {"heuristicsCount", heuristics_count},
      {"invalidHeuristics", std::move(invalid_heuristics)},
      {"invalidJson", std::move(invalid_json)},
      {"knowledgeEvidenceChars", evidence_chars},
      {"missingFiles", std::move(missing)},
      {"toolPolicyValid", tool_policy_valid},
      {"valid", valid},
  };
}

// With current version "a", target "a" checks the current folder and target "b" checks versions/b.
// A package with problems still gives "success": true; an error means no folder could be chosen.
Result<Json> compile_member_skill_package(const AppState& state, std::string_view advisor_id,
                                          const std::optional<std::string>& target, bool use_candidate) {
  auto owner = locate_member_skill(state, advisor_id);
  if (!owner) return fail(owner.error());
  const store::AdvisorRecord* advisor = &owner->advisor;
  const std::string& skill_name = owner->skill_name;
  const fs::path& skill_folder = owner->skill_folder;

  std::optional<std::string> wanted;
  if (target && !is_blank(*target)) wanted = std::string(trim_text(*target));

  fs::path folder = skill_folder;
  std::string target_kind = "current";
  Json version = advisor->member_skill_version ? Json(*advisor->member_skill_version) : Json(nullptr);
  if (use_candidate) {
    std::optional<std::string> candidate = wanted ? wanted : advisor->member_skill_candidate_version;
    if (!candidate) return fail("没有可校验的成员技能候选版本");
    // The name becomes part of a path, so a recorded candidate is checked just like one passed in.
    if (auto checked = check_member_skill_version_name(*candidate); !checked) return fail(checked.error());
    folder = skill_folder / "distillation_candidates" / *candidate;
    target_kind = "candidate";
    version = *candidate;
  } else if (wanted) {
    // The current version is checked in place, not in its saved copy. Its name then builds no path
    // and skips the name check.
    if (advisor->member_skill_version != wanted) {
      if (auto checked = check_member_skill_version_name(*wanted); !checked) return fail(checked.error());
      folder = skill_folder / "versions" / *wanted;
      target_kind = "version";
    }
    version = *wanted;
  }

  return Json{
      {"advisorId", advisor_id},
      {"packagePath", folder.string()},
      {"skillName", skill_name},
      {"success", true},
      {"target", target_kind},
      {"validation", validate_member_skill_dir(folder)},
      {"version", version},
  };
}

Result<Json> evaluate_member_skill(const AppState& state, std::string_view advisor_id) {
  auto compiled = compile_member_skill_package(state, advisor_id, std::nullopt, false);
  if (!compiled) return fail(compiled.error());
  const Json* found = json_member(&*compiled, "validation");
  const Json validation = found != nullptr ? *found : Json::object();

  const Json* valid_value = json_member(&validation, "valid");
  const bool valid = valid_value != nullptr && valid_value->is_boolean() && valid_value->get<bool>();
  const std::int64_t heuristics = json_whole_i64(json_member(&validation, "heuristicsCount")).value_or(0);
  const std::int64_t evidence_chars = json_whole_i64(json_member(&validation, "knowledgeEvidenceChars")).value_or(0);
  bool allows_resource = false;
  if (const Json* tools = json_member(&validation, "canonicalAllowedTools"); tools != nullptr && tools->is_array()) {
    for (const auto& tool : *tools) allows_resource = allows_resource || (tool.is_string() && tool == "resource");
  }

  // An invalid package starts at 20 and loses 5 for each missing file or bad JSON file: two
  // missing leave 10. Even with all three bonuses it reaches at most 65, below the pass mark.
  std::int64_t score =
      valid ? 55 : 20 - 5 * (array_size(validation, "missingFiles") + array_size(validation, "invalidJson"));
  if (allows_resource) score += 15;
  if (heuristics >= 2) score += 15;
  if (evidence_chars >= 81) score += 15;
  const bool pass = valid && score >= kPassMark;

  return Json{
      {"advisorId", advisor_id},
      {"pass", pass},
      {"recommendation", pass ? "ready" : "review_required"},
      {"score", score},
      {"skillName", (*compiled)["skillName"]},
      {"success", true},
      {"threshold", kPassMark},
      {"validation", validation},
      {"version", (*compiled)["version"]},
  };
}

}  // namespace vantor::member_skill
