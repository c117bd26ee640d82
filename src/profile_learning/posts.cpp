#include "profile_learning/posts.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "workspace/json_util.h"

namespace vantor::profile_learning {

Json to_json(const PostStats& stats) {
  Json value = Json::object();
  value["likes"] = stats.likes;
  value["collects"] = stats.collects;
  value["comments"] = stats.comments;
  value["shares"] = stats.shares;
  value["views"] = stats.views;
  return value;
}

namespace evidence {

namespace {

std::string first_post_text(const Json& post, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = workspace::json_string(post, key)) return *text;
  }
  return {};
}

NormalizedPost normalize_post(const Json& post) {
  NormalizedPost normalized;
  normalized.id = first_post_text(post, {"platformPostId", "noteId", "id", "url"});
  normalized.title = first_post_text(post, {"title"});
  normalized.content = first_post_text(post, {"content", "text", "description"});
  if (auto transcript = workspace::json_string(post, "transcript")) {
    if (!is_blank(normalized.content)) normalized.content += "\n\n";
    normalized.content += "视频转录：\n";
    normalized.content += *transcript;
  }
  normalized.url = first_post_text(post, {"url"});
  normalized.published_at = first_post_text(post, {"publishedAt"});

  const Json* media = json_member(&post, "media");
  if (media != nullptr && media->is_array()) normalized.media_count = media->size();
  normalized.kind = first_post_text(post, {"kind", "type"});
  if (normalized.kind.empty()) normalized.kind = normalized.media_count >= 1 ? "media" : "post";

  const Json* tags = json_member(&post, "tags");
  if (tags != nullptr && tags->is_array()) {
    for (const Json& tag : *tags) {
      if (!tag.is_string()) continue;
      std::string_view trimmed = trim_text(tag.get_ref<const std::string&>());
      if (!trimmed.empty()) normalized.tags.emplace_back(trimmed);
    }
  }

  if (const Json* stats = json_member(&post, "stats"); stats != nullptr) {
    normalized.stats.likes = json_i64(*stats, "likes");
    normalized.stats.collects = std::max(json_i64(*stats, "collects"), json_i64(*stats, "favorites"));
    normalized.stats.comments = json_i64(*stats, "comments");
    normalized.stats.shares = json_i64(*stats, "shares");
    normalized.stats.views = json_i64(*stats, "views");
  }
  return normalized;
}

}  // namespace

std::int64_t json_i64(const Json& value, std::string_view key) {
  const Json* member = json_member(&value, key);
  if (member == nullptr) return 0;
  if (member->is_string()) {
    std::string digits = member->get<std::string>();
    std::erase(digits, ',');
    return parse_i64_decimal(digits).value_or(0);
  }
  return json_whole_i64(member).value_or(0);
}

std::vector<NormalizedPost> load_account_posts(const std::filesystem::path& account_dir,
                                               std::size_t limit) {
  std::vector<NormalizedPost> posts;
  std::error_code error;
  std::filesystem::directory_iterator entries(account_dir / "posts", error);
  if (error) return posts;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    if (posts.size() >= limit) break;
    const std::filesystem::path& file = entries->path();
    if (file.extension() != ".json") continue;
    std::optional<Json> post = workspace::read_json_value(file);
    if (!post) continue;
    posts.push_back(normalize_post(*post));
  }
  // Stable: posts equal in likes, collects and title keep their listing order.
  std::stable_sort(posts.begin(), posts.end(), [](const NormalizedPost& a, const NormalizedPost& b) {
    if (a.stats.likes != b.stats.likes) return a.stats.likes > b.stats.likes;
    if (a.stats.collects != b.stats.collects) return a.stats.collects > b.stats.collects;
    return a.title < b.title;
  });
  return posts;
}

}  // namespace evidence

}  // namespace vantor::profile_learning
