#include "workspace/loaders/advisor_context.h"

#include <algorithm>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/local_files.h"

namespace vantor {

Result<std::filesystem::path> download_ytdlp_subtitle(std::string_view, const std::filesystem::path&,
                                                      std::string_view) {
  return fail(std::string(kYtdlpRemoved));
}

Json build_advisor_youtube_channel(const std::optional<Json>& existing, std::string_view channel_url,
                                   std::string_view channel_id) {
  Json channel = existing && existing->is_object() ? *existing : Json::object();
  channel["url"] = std::string(channel_url);
  channel["channelId"] = std::string(channel_id);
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

Result<std::vector<EvidenceItem>> collect_advisor_knowledge_evidence(const WorkspaceHost& host,
                                                                     std::string_view advisor_id) {
  auto folder = advisor_knowledge_dir(host, advisor_id);
  if (!folder) return fail(folder.error());
  std::vector<std::filesystem::path> files;
  collect_text_files_recursive(*folder, 3, files);
  std::sort(files.begin(), files.end());  // path order compares component by component
  if (files.size() > 12) files.resize(12);
  std::vector<EvidenceItem> items;
  for (const auto& file : files) {
    const std::string text = read_file_bytes(file).value_or(std::string());
    if (is_blank(text)) continue;
    items.emplace_back(file.lexically_relative(*folder).generic_string(), build_excerpt_around(text, 3200));
  }
  return items;
}

std::string load_advisor_existing_context(const AppStore& store, std::string_view advisor_id) {
  for (const auto& advisor : store.advisors) {
    if (advisor.id != advisor_id) continue;
    return fmt::format("Advisor ID: {}\nName: {}\nPersonality: {}\nExisting System Prompt:\n{}", advisor.id,
                       advisor.name, advisor.personality, truncate_chars(advisor.system_prompt, 6000));
  }
  return "(无已有智囊团成员档案)";
}

std::string render_named_corpus(std::string_view title, const std::vector<EvidenceItem>& items,
                                std::string_view fallback) {
  if (items.empty()) return std::string(fallback);
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += fmt::format("{} {}\nFile: {}\nExcerpt:\n{}", title, i + 1, items[i].first, items[i].second);
  }
  return out;
}

}  // namespace vantor
