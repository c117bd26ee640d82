#include "member_skill/publish.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "member_skill/package.h"
#include "member_skill/validation.h"
#include "member_skill/versions.h"
#include "persistence/store_access.h"
#include "persistence/written_files.h"
#include "skills/member_flags.h"
#include "skills/store_sync.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/workspace.h"

namespace vantor::member_skill {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLanguageSampleFiles = 3;
constexpr std::size_t kLanguageSampleChars = 1200;
constexpr double kChineseShare = 0.25;

struct ScriptCounts {
  std::size_t cjk = 0;
  std::size_t latin = 0;
};

ScriptCounts count_scripts(std::string_view text) {
  ScriptCounts counts;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_char_length(text, at);
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1 && ((lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z'))) {
      ++counts.latin;
    } else if (length == 3) {
      const char32_t code_point = (static_cast<char32_t>(lead & 0x0F) << 12) |
                                  (static_cast<char32_t>(static_cast<unsigned char>(text[at + 1]) & 0x3F) << 6) |
                                  static_cast<char32_t>(static_cast<unsigned char>(text[at + 2]) & 0x3F);
      if (code_point >= 0x4E00 && code_point <= 0x9FFF) ++counts.cjk;
    }
    at += length;
  }
  return counts;
}

std::string source_summary(const store::AdvisorRecord& advisor, std::string_view source_event) {
  std::string kind = "manual-profile";
  if (advisor.youtube_channel) {
    kind = "youtube-channel";
  } else if (!advisor.knowledge_files.empty()) {
    kind = "files";
  }
  return "sourceEvent=" + std::string(source_event) + "; sourceKind=" + kind +
         "; knowledgeFiles=" + std::to_string(advisor.knowledge_files.size());
}

// The "sourceKind=" field of the package's member.json "sourceSummary"; empty when
// there is none.
std::string current_source_kind(const fs::path& package_folder) {
  auto text = persistence::read_file_bytes(package_folder / "member.json");
  if (!text) return {};
  auto member = parse_json(*text);
  if (!member) return {};
  const Json* summary = json_member(&*member, "sourceSummary");
  if (summary == nullptr || !summary->is_string()) return {};
  std::string_view rest = summary->get_ref<const std::string&>();
  constexpr std::string_view kPrefix = "sourceKind=";
  while (true) {
    const std::size_t end = rest.find(';');
    const std::string_view field = trim_text(rest.substr(0, end));
    if (field.starts_with(kPrefix)) return std::string(field.substr(kPrefix.size()));
    if (end == std::string_view::npos) return {};
    rest.remove_prefix(end + 1);
  }
}

// Whether a new distillation waits beside the advisor's current package instead of
// replacing it: only an intact ready package of the same name, not built from the
// profile alone while knowledge files now exist.
bool stays_candidate(const store::AdvisorRecord& advisor, const std::string& skill_name, const fs::path& package_folder) {
  if (!advisor.member_skill_ref) return false;
  const std::string_view reference = trim_text(*advisor.member_skill_ref);
  if (reference.empty() || reference != skill_name) return false;
  if (advisor.member_skill_status != "ready") return false;
  if (!is_package_file(package_folder / "SKILL.md")) return false;
  return !(current_source_kind(package_folder) == "manual-profile" && !advisor.knowledge_files.empty());
}

bool report_is_valid(const Json& report) {
  const Json* valid = json_member(&report, "valid");
  return valid != nullptr && valid->is_boolean() && valid->get<bool>();
}

}  // namespace

MemberSkillLanguage detect_member_skill_language(const store::AdvisorRecord& advisor,
                                                 const std::optional<fs::path>& knowledge_dir) {
  if (advisor.knowledge_language && !is_blank(*advisor.knowledge_language)) {
    return {std::string(trim_text(*advisor.knowledge_language)), "user-specified", 1.0};
  }
  std::string sample = advisor.name + "\n" + advisor.personality + "\n" + advisor.system_prompt;
  if (knowledge_dir) {
    const std::size_t files = std::min(advisor.knowledge_files.size(), kLanguageSampleFiles);
    for (std::size_t i = 0; i < files; ++i) {
      sample += "\n" + read_member_skill_sample(*knowledge_dir / advisor.knowledge_files[i], kLanguageSampleChars);
    }
  }
  const ScriptCounts counts = count_scripts(sample);
  if (counts.cjk == 0 && counts.latin == 0) return {"中文", "fallback", 0.35};
  const double ratio = static_cast<double>(counts.cjk) / static_cast<double>(counts.cjk + counts.latin);
  const bool chinese = ratio >= kChineseShare;
  const double confidence = std::min(1.0, chinese ? ratio : std::max(0.0, 1.0 - ratio));
  return {chinese ? "中文" : "English", "auto-detected", std::round(confidence * 100.0) / 100.0};
}

Result<MemberSkillPublishResult> publish_member_skill_for_advisor(AppState& state, std::string_view advisor_id,
                                                                  std::string_view source_event) {
  auto advisor = find_member_advisor(state, advisor_id);
  if (!advisor) return fail(advisor.error());
  const std::string skill_name = member_skill_name(advisor->id);
  const std::string version = "member-skill-v1-" + std::to_string(unique_ms());

  std::optional<fs::path> language_folder;
  if (!advisor->knowledge_language || is_blank(*advisor->knowledge_language)) {
    if (auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor->id)) language_folder = std::move(*folder);
  }
  const MemberSkillLanguage language = detect_member_skill_language(*advisor, language_folder);

  auto knowledge_folder = workspace::loaders::advisor_knowledge_dir(state, advisor->id);
  if (!knowledge_folder) return fail(knowledge_folder.error());
  const auto evidence = collect_member_skill_evidence(*advisor, *knowledge_folder);
  const std::string summary = source_summary(*advisor, source_event);
  const MemberSkillArtifacts artifacts =
      build_member_skill_artifacts(*advisor, skill_name, version, language.language, summary, evidence);

  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  const fs::path package_folder = member_skill_folder(*workspace, skill_name);
  const fs::path candidate_folder = package_folder / "distillation_candidates" / version;

  auto auto_refresh = persistence::with_store(state, [](const store::AppStore& store) {
    return skills::member_feature_flag_enabled_for_store(store, "memberSkillAutoRefresh", false);
  });
  if (!auto_refresh) return fail(auto_refresh.error());

  bool candidate = stays_candidate(*advisor, skill_name, package_folder);
  if (!candidate) {
    if (auto written = write_member_skill_package(package_folder, artifacts); !written) return fail(written.error());
    if (auto written = write_member_skill_package(package_folder / "versions" / version, artifacts); !written) {
      return fail(written.error());
    }
  } else {
    if (auto written = write_member_skill_package(candidate_folder, artifacts); !written) {
      return fail(written.error());
    }
    if (*auto_refresh && report_is_valid(validate_member_skill_dir(candidate_folder))) {
      if (auto copied = copy_member_skill_dir(candidate_folder, package_folder); !copied) return fail(copied.error());
      if (auto copied = copy_member_skill_dir(candidate_folder, package_folder / "versions" / version); !copied) {
        return fail(copied.error());
      }
      std::error_code ignored;
      fs::remove_all(candidate_folder, ignored);
      candidate = false;
    }
  }

  const std::string recorded_at = now_iso();
  auto recorded = persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (auto& record : store.advisors) {
      if (record.id != advisor_id) continue;
      record.member_skill_status = "ready";
      record.member_skill_last_error.reset();
      if (candidate) {
        record.member_skill_candidate_version = version;
        record.member_skill_candidate_path = candidate_folder.string();
        record.member_skill_candidate_created_at = recorded_at;
        record.member_skill_candidate_source_event = std::string(source_event);
      } else {
        record.member_skill_ref = skill_name;
        record.member_skill_version = version;
        record.member_skill_last_distilled_at = recorded_at;
        clear_member_skill_candidate(record);
      }
      record.detected_knowledge_language = language.language;
      record.language_detection_status = language.status;
      record.language_confidence = language.confidence;
      record.updated_at = now_iso();
      break;
    }
  });
  if (!recorded) return fail(recorded.error());

  // The app wrote this text for the user: it stays enabled with it.
  skills::store_sync::note_skill_file_written_for_the_user(skill_name, package_folder / "SKILL.md");
  auto refreshed = skills::store_sync::refresh_skill_store_catalog(state);
  if (!refreshed) return fail(refreshed.error());
  return MemberSkillPublishResult{skill_name, "ready", version, package_folder.string(), language.language,
                                  *refreshed, candidate};
}

Result<void> remove_member_skill_package(AppState& state, const std::optional<std::string>& member_skill_ref) {
  if (!member_skill_ref || is_blank(*member_skill_ref)) return {};
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  // The slug keeps the reference to one folder name inside "skills".
  const fs::path folder = member_skill_folder(*workspace, trim_text(*member_skill_ref));
  std::error_code error;
  const auto status = fs::symlink_status(folder, error);
  if (!error && status.type() != fs::file_type::not_found) {
    fs::remove_all(folder, error);
    if (error) return fail(os_error(error));
  }
  (void)skills::store_sync::refresh_skill_store_catalog(state);
  return {};
}

std::optional<std::string> advisor_member_skill_ref(const store::AppStore& store, std::string_view advisor_id) {
  if (!skills::member_feature_flag_enabled_for_store(store, "memberRuntimeOverlay", true)) return std::nullopt;
  auto advisor = std::find_if(store.advisors.begin(), store.advisors.end(),
                              [&](const store::AdvisorRecord& record) { return record.id == advisor_id; });
  if (advisor == store.advisors.end() || !advisor->member_skill_ref || is_blank(*advisor->member_skill_ref)) {
    return std::nullopt;
  }
  return std::string(trim_text(*advisor->member_skill_ref));
}

}  // namespace vantor::member_skill
