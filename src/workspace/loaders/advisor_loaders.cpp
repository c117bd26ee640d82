#include "workspace/loaders/advisor_loaders.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "migration/legacy_import.h"
#include "workspace/loaders/readers.h"
#include "workspace/app_shared.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::workspace::loaders {

namespace {

namespace fs = std::filesystem;
using workspace::loaders::first_present_text;

// A stored avatar: a name with a slash is always a file of the advisor's folder; a bare
// name only when something exists there, else it stays as written (an emoji).
std::string advisor_avatar(const fs::path& folder, const std::string& avatar) {
  const fs::path path = migration::normalize_legacy_workspace_path(folder / avatar);
  if (avatar.find('/') != std::string::npos) return helpers::file_url_for_path(path);
  std::error_code error;
  if (fs::exists(path, error)) return helpers::file_url_for_path(path);
  return avatar;
}

store::AdvisorRecord advisor_from_config(const fs::path& folder, const Json& config) {
  store::AdvisorRecord advisor;
  advisor.id = utf8_lossy(folder.filename().string());
  advisor.name = workspace::loaders::plain_text(config, "name").value_or("未命名智囊");
  advisor.avatar = advisor_avatar(folder, workspace::loaders::plain_text(config, "avatar").value_or("🤖"));
  advisor.personality = workspace::loaders::plain_text(config, "personality").value_or("");
  advisor.system_prompt = first_present_text(config, {"systemPrompt", "system_prompt"}).value_or("");
  advisor.knowledge_language = first_present_text(config, {"knowledgeLanguage", "knowledge_language"});
  advisor.knowledge_files = workspace::loaders::list_files_relative(folder / "knowledge", 20);
  if (config.is_object()) {
    for (std::string_view key : {"youtubeChannel", "youtube_channel"}) {
      if (auto found = config.find(key); found != config.end()) {
        if (!found->is_null()) advisor.youtube_channel = *found;
        break;
      }
    }
  }
  advisor.member_skill_ref = first_present_text(config, {"memberSkillRef", "member_skill_ref"});
  advisor.member_skill_status = first_present_text(config, {"memberSkillStatus", "member_skill_status"});
  advisor.member_skill_version = first_present_text(config, {"memberSkillVersion", "member_skill_version"});
  advisor.member_skill_last_distilled_at =
      first_present_text(config, {"memberSkillLastDistilledAt", "member_skill_last_distilled_at"});
  advisor.member_skill_last_error = first_present_text(config, {"memberSkillLastError", "member_skill_last_error"});
  advisor.member_skill_candidate_version =
      first_present_text(config, {"memberSkillCandidateVersion", "member_skill_candidate_version"});
  advisor.member_skill_candidate_path =
      first_present_text(config, {"memberSkillCandidatePath", "member_skill_candidate_path"});
  advisor.member_skill_candidate_created_at =
      first_present_text(config, {"memberSkillCandidateCreatedAt", "member_skill_candidate_created_at"});
  advisor.member_skill_candidate_source_event =
      first_present_text(config, {"memberSkillCandidateSourceEvent", "member_skill_candidate_source_event"});
  advisor.detected_knowledge_language =
      first_present_text(config, {"detectedKnowledgeLanguage", "detected_knowledge_language"});
  advisor.language_detection_status =
      first_present_text(config, {"languageDetectionStatus", "language_detection_status"});
  if (const Json& confidence = workspace::loaders::first_present(config, {"languageConfidence", "language_confidence"});
      confidence.is_number()) {
    advisor.language_confidence = confidence.get<double>();
  }
  advisor.kestrix_visible = workspace::loaders::first_present_flag(config, {"kestrixVisible", "kestrix_visible"});
  advisor.kestrix_order = workspace::loaders::first_present_integer(config, {"kestrixOrder", "kestrix_order"});
  advisor.created_at = first_present_text(config, {"createdAt", "created_at"}).value_or("0");
  advisor.updated_at = first_present_text(config, {"updatedAt", "updated_at"}).value_or("0");
  return advisor;
}

}  // namespace

std::vector<store::AdvisorRecord> load_advisors_from_fs(const std::filesystem::path& advisors_folder) {
  std::vector<store::AdvisorRecord> advisors;
  std::error_code error;
  for (fs::directory_iterator it(advisors_folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_directory(kind_error)) continue;
    auto config = workspace::loaders::read_json_file(it->path() / "config.json");
    if (!config) continue;
    advisors.push_back(advisor_from_config(it->path(), *config));
  }
  std::stable_sort(advisors.begin(), advisors.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return advisors;
}

Result<std::filesystem::path> advisor_knowledge_dir(const WorkspaceHost& host, std::string_view advisor_id) {
  auto advisors = advisors_root(host);
  if (!advisors) return fail(advisors.error());
  // The slug keeps the id to one plain folder name, so no id leads out of the advisors folder.
  const std::filesystem::path folder = *advisors / helpers::slug_from_relative_path(advisor_id) / "knowledge";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return folder;
}

std::pair<std::string, std::string> parse_youtube_channel(std::string_view reference) {
  std::string_view text = trim_text(reference);
  while (text.ends_with('/')) text.remove_suffix(1);
  std::string_view part = text;
  if (const std::size_t slash = text.rfind('/'); slash != std::string_view::npos) part = text.substr(slash + 1);
  if (part.empty()) part = "channel";
  std::string key = helpers::slug_from_relative_path(part);
  std::string_view bare = part;
  while (bare.starts_with('@')) bare.remove_prefix(1);
  std::string name(bare);
  std::ranges::replace(name, '-', ' ');
  std::ranges::replace(name, '_', ' ');
  if (trim_text(name).empty()) name = "YouTube Channel";
  return {std::move(key), std::move(name)};
}

Json build_advisor_youtube_channel(const Json* existing, std::string_view url, std::string_view channel_id) {
  Json channel = existing && existing->is_object() ? *existing : Json::object();
  channel["url"] = url;
  channel["channelId"] = channel_id;
  const std::pair<const char*, Json> defaults[] = {{"backgroundEnabled", true},
                                                   {"refreshIntervalMinutes", 180},
                                                   {"subtitleDownloadIntervalSeconds", 8},
                                                   {"maxVideosPerRefresh", 20},
                                                   {"maxDownloadsPerRun", 3}};
  for (const auto& [key, value] : defaults) {
    if (!channel.contains(key)) channel[key] = value;
  }
  channel["lastRefreshed"] = now_iso();
  return channel;
}

std::string load_advisor_existing_context(const store::AppStore& store, std::string_view advisor_id) {
  for (const store::AdvisorRecord& advisor : store.advisors) {
    if (advisor.id != advisor_id) continue;
    return "Advisor ID: " + advisor.id + "\nName: " + advisor.name + "\nPersonality: " + advisor.personality +
           "\nExisting System Prompt:\n" + truncate_chars(advisor.system_prompt, 6000);
  }
  return "(无已有智囊团成员档案)";
}

Result<std::vector<std::pair<std::string, std::string>>> collect_advisor_knowledge_evidence(
    const WorkspaceHost& host, std::string_view advisor_id) {
  auto folder = advisor_knowledge_dir(host, advisor_id);
  if (!folder) return fail(std::move(folder.error()));
  std::vector<fs::path> files;
  collect_text_files_recursive(*folder, 3, files);
  std::sort(files.begin(), files.end());
  if (files.size() > 12) files.resize(12);
  std::vector<std::pair<std::string, std::string>> evidence;
  for (const fs::path& file : files) {
    const std::string text = workspace::read_text_file_or_empty(file);
    if (trim_text(text).empty()) continue;
    fs::path relative = file.lexically_relative(*folder);
    if (relative.empty() || *relative.begin() == "..") relative = file;
    evidence.emplace_back(utf8_lossy(relative.string()), build_excerpt_around(text, 3200));
  }
  return evidence;
}

std::string render_named_corpus(std::string_view label, const std::vector<std::pair<std::string, std::string>>& entries,
                                std::string_view fallback) {
  if (entries.empty()) return std::string(fallback);
  std::string corpus;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (index > 0) corpus += "\n\n";
    corpus += fmt::format("{} {}\nFile: {}\nExcerpt:\n{}", label, index + 1, entries[index].first,
                          entries[index].second);
  }
  return corpus;
}

std::string build_excerpt_around(std::string_view text, std::size_t max_chars) {
  std::string without_nul;
  without_nul.reserve(text.size());
  for (char c : text) {
    if (c != '\0') without_nul.push_back(c);
  }
  std::string cleaned;
  cleaned.reserve(without_nul.size());
  for (std::size_t i = 0; i < without_nul.size(); ++i) {
    if (without_nul[i] == '\r' && i + 1 < without_nul.size() && without_nul[i + 1] == '\n') continue;
    cleaned.push_back(without_nul[i]);
  }
  return truncate_chars(trim_text(cleaned), max_chars);
}

}  // namespace vantor::workspace::loaders
