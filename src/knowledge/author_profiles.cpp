#include "knowledge/author_profiles.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/siphash.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/relative_paths.h"
#include "knowledge/meta_file_lock.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kNoAuthorNames = {"未知", "原文链接", "手动导入", "文本摘录"};

// Tried in order as plain substrings of "<domain> <profile url>"; the first that
// occurs names the platform.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kPlatformDomains = {{
    {"xiaohongshu.com", "xiaohongshu"},
    {"douyin.com", "douyin"},
    {"bilibili.com", "bilibili"},
    {"kuaishou.com", "kuaishou"},
    {"kwaishop.com", "kuaishou"},
    {"tiktok.com", "tiktok"},
    {"reddit.com", "reddit"},
    {"x.com", "x"},
    {"twitter.com", "x"},
    {"instagram.com", "instagram"},
    {"youtube.com", "youtube"},
    {"youtu.be", "youtube"},
    {"mp.weixin.qq.com", "wechat"},
    {"zhihu.com", "zhihu"},
}};

Json string_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

std::optional<std::string> stored_string(const Json& old_meta, std::string_view key) {
  auto found = old_meta.find(key);
  if (found == old_meta.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::vector<std::string> linked_note_ids(const Json& old_meta, std::string_view note_id) {
  const Json* stored = nullptr;
  if (auto found = old_meta.find("linkedNoteIds"); found != old_meta.end()) {
    stored = &*found;
  } else if (auto legacy = old_meta.find("linked_note_ids"); legacy != old_meta.end()) {
    stored = &*legacy;
  }
  std::vector<std::string> ids;
  if (stored && stored->is_array()) {
    for (const Json& element : *stored) {
      if (element.is_string()) ids.push_back(element.get<std::string>());
    }
  }
  if (std::find(ids.begin(), ids.end(), note_id) == ids.end()) ids.emplace_back(note_id);
  return ids;
}

std::string first_seen_at(const Json& old_meta, std::string_view note_time) {
  if (auto found = old_meta.find("firstSeenAt"); found != old_meta.end()) {
    return found->is_string() ? found->get<std::string>() : std::string(note_time);
  }
  if (auto created = stored_string(old_meta, "createdAt")) return *created;
  return std::string(note_time);
}

std::string profile_markdown(const Json& meta) {
  std::vector<std::string> lines;
  lines.push_back("# " + meta["name"].get<std::string>());
  lines.push_back("平台: " + meta["platform"].get<std::string>());
  if (meta["profileUrl"].is_string()) lines.push_back("主页: " + meta["profileUrl"].get<std::string>());
  if (meta["platformUserId"].is_string()) lines.push_back("平台用户ID: " + meta["platformUserId"].get<std::string>());
  if (meta["description"].is_string()) lines.push_back("简介: " + meta["description"].get<std::string>());
  lines.push_back(fmt::format("已关联笔记: {}", meta["noteCount"].get<std::size_t>()));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

std::string knowledge_author_id(const std::optional<std::string>& author_id,
                                const std::optional<std::string>& platform_user_id,
                                const std::optional<std::string>& profile_url,
                                const std::optional<std::string>& source_domain, std::string_view author_name) {
  if (author_id) return helpers::storage_safe_file_stem(*author_id);
  const std::string domain = source_domain.value_or("web");
  std::string key;
  if (platform_user_id) {
    key = domain + ":" + *platform_user_id;
  } else if (profile_url) {
    key = *profile_url;
  } else {
    key = domain + ":" + std::string(author_name);
  }
  SipHasher hasher = SipHasher::sip13();
  hasher.write(key);
  hasher.write_byte(0xFF);
  const std::string stem = helpers::storage_safe_file_stem(key);
  return fmt::format("author-{}-{}", take_chars(stem, 48), hex16(hasher.finish()));
}

std::string knowledge_author_platform(const std::optional<std::string>& source_domain,
                                      const std::optional<std::string>& profile_url) {
  const std::string text = ascii_lower(source_domain.value_or("")) + " " + ascii_lower(profile_url.value_or(""));
  for (const auto& [domain, platform] : kPlatformDomains) {
    if (text.find(domain) != std::string::npos) return std::string(platform);
  }
  return "web";
}

Result<std::optional<KnowledgeAuthorReference>> upsert_knowledge_author_profile(
    const AppState& state, const KnowledgeEntryIngestRequest& request, std::string_view kind,
    std::string_view note_id, std::string_view author_name, const std::optional<std::string>& source_domain,
    std::string_view note_time) {
  using Answer = std::optional<KnowledgeAuthorReference>;
  const std::string name(trim_text(author_name));
  if (name.empty() || std::find(kNoAuthorNames.begin(), kNoAuthorNames.end(), name) != kNoAuthorNames.end()) {
    return Answer();
  }
  const KnowledgeEntryContentInput& content = request.content;
  const bool blogger_page = kind == "xhs-blogger";
  std::optional<std::string> profile_url = normalize_optional_string(content.author_url);
  if (!profile_url) profile_url = normalize_optional_string(content.author_profile_url);
  if (!profile_url && blogger_page) profile_url = source_link_of(request.source);
  const std::optional<std::string> platform_user_id = normalize_optional_string(content.author_platform_user_id);
  const std::string id = knowledge_author_id(normalize_optional_string(content.author_id), platform_user_id,
                                             profile_url, source_domain, name);

  auto knowledge = workspace::knowledge_root(state);
  if (!knowledge) return fail(knowledge.error());
  const fs::path folder = *knowledge / "authors" / id;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());

  // Read, merge and write back under the file's lock: notes of one author may arrive
  // from several callers at once, and each must stay linked.
  const fs::path meta_file = folder / "meta.json";
  MetaFileLock lock(meta_file);
  const Json old_meta = helpers::read_json_value_or(meta_file, Json::object());
  const Json stored = old_meta.is_object() ? old_meta : Json::object();

  std::optional<std::string> avatar_url = normalize_optional_string(content.author_avatar_url);
  if (!avatar_url) avatar_url = stored_string(stored, "avatarUrl");
  std::optional<std::string> description = normalize_optional_string(content.author_description);
  if (!description && blogger_page) description = normalize_optional_string(content.description);
  if (!description) description = stored_string(stored, "description");
  const std::vector<std::string> note_ids = linked_note_ids(stored, note_id);
  const std::string first_seen = first_seen_at(stored, note_time);

  Json meta = Json::object();
  meta["avatarUrl"] = string_or_null(avatar_url);
  meta["createdAt"] = first_seen;
  meta["description"] = string_or_null(description);
  meta["firstSeenAt"] = first_seen;
  meta["handle"] = name;
  meta["id"] = id;
  meta["latestNoteAt"] = std::string(note_time);
  meta["linkedNoteIds"] = note_ids;
  meta["name"] = name;
  meta["noteCount"] = note_ids.size();
  meta["platform"] = knowledge_author_platform(source_domain, profile_url);
  meta["platformUserId"] = string_or_null(platform_user_id);
  meta["profileUrl"] = string_or_null(profile_url);
  meta["sourceDomain"] = string_or_null(source_domain);
  meta["type"] = "knowledge-author";
  meta["updatedAt"] = now_iso();
  if (auto written = write_json_file_atomically(meta_file, meta); !written) return fail(written.error());
  if (auto written = write_text_file_atomically(folder / "profile.md", profile_markdown(meta)); !written) {
    return fail(written.error());
  }
  return Answer(KnowledgeAuthorReference{id, profile_url, avatar_url, description});
}

}  // namespace vantor::knowledge
