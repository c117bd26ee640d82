#include "profile_learning/projection.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_utils/text.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge/note_entry_writer.h"
#include "profile_learning/account_files.h"
#include "workspace/json_util.h"

namespace vantor::profile_learning {

namespace {

struct PlatformTarget {
  std::string kind;
  std::string domain;
};

PlatformTarget platform_target(const std::string& platform) {
  const std::string lower = http_utils::text::unicode_lower(platform);
  struct Known {
    std::vector<std::string_view> names;
    std::string_view kind;
    std::string_view domain;
  };
  static const Known known[] = {
      {{"red", "小红书", "xiaohongshu"}, "xhs-note", knowledge::kXiaohongshuWebDomain},
      {{"zhihu", "知乎"}, "article", "zhihu.com"},
      {{"weibo", "微博"}, "x-post", "weibo.com"},
      {{"douyin", "tiktok", "抖音"}, "douyin-video", "douyin.com"},
      {{"kuaishou", "快手"}, "kuaishou-video", "kuaishou.com"},
      {{"wechat", "微信"}, "wechat-article", "weixin.qq.com"},
      {{"bilibili", "b站"}, "bilibili-video", "bilibili.com"},
  };
  for (const Known& entry : known) {
    if (std::ranges::find(entry.names, std::string_view(lower)) != entry.names.end()) {
      return {std::string(entry.kind), std::string(entry.domain)};
    }
  }
  return {"text-note", lower + ".com"};
}

// The ids projected by earlier runs; any damage to the file starts the list afresh (the
// de-duplication keys keep a second ingest from adding a second entry).
std::vector<std::string> projected_post_ids(const std::filesystem::path& file) {
  std::vector<std::string> ids;
  std::optional<Json> recorded = workspace::read_json_value(file);
  const Json* listed = recorded ? json_member(&*recorded, "projectedPostIds") : nullptr;
  if (listed == nullptr || !listed->is_array()) return ids;
  for (const Json& id : *listed) {
    if (!id.is_string()) return {};
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

}  // namespace

knowledge::KnowledgeEntryIngestRequest post_knowledge_request(const NormalizedPost& post,
                                                              const std::string& platform) {
  const PlatformTarget target = platform_target(platform);
  knowledge::KnowledgeEntryIngestRequest request;
  request.kind = target.kind;
  request.source.external_id = post.id;
  request.source.source_domain = target.domain;
  if (!post.url.empty()) {
    request.source.source_link = post.url;
    request.source.source_url = post.url;
  }
  request.content.title = post.title;
  if (!post.content.empty()) request.content.text = post.content;
  request.content.tags = post.tags;
  request.content.stats = knowledge::KnowledgeEntryStatsInput{post.stats.likes, post.stats.collects};
  request.options.dedupe_key = "platform:" + platform + ":" + post.id;
  request.options.allow_update = true;
  request.options.summarize = false;
  request.options.transcribe = false;
  return request;
}

void project_posts_to_knowledge(AppState& state, const std::filesystem::path& account_dir, const Json& profile,
                                const std::vector<NormalizedPost>& posts) {
  const std::filesystem::path file = account_dir / "distillation" / "knowledge-projection.json";
  std::vector<std::string> projected = projected_post_ids(file);
  const std::string platform = workspace::json_string(profile, "platform").value_or("");
  bool grew = false;
  for (const NormalizedPost& post : posts) {
    if (post.id.empty()) continue;
    if (std::ranges::find(projected, post.id) != projected.end()) continue;
    if (!knowledge::ingest_entry(nullptr, state, post_knowledge_request(post, platform))) continue;
    projected.push_back(post.id);
    grew = true;
  }
  if (!grew) return;
  Json record = Json::object();
  record["projectedPostIds"] = projected;
  (void)write_json_replacing(file, record);
}

}  // namespace vantor::profile_learning
