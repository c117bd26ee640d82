#include "knowledge/api_health.h"

#include <array>

#include "base/text_helpers.h"
#include "knowledge/account_access.h"
#include "knowledge_index/catalog.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::knowledge {

namespace {

struct Platform {
  std::string_view name;
  std::vector<std::string_view> aliases;
};

const std::array<Platform, 3>& platforms() {
  static const std::array<Platform, 3> table = {
      Platform{"xiaohongshu", {"xiaohongshu", "xhs", "rednote"}},
      Platform{"douyin", {"douyin"}},
      Platform{"bilibili", {"bilibili", "b站", "哔哩哔哩"}},
  };
  return table;
}

Json account(std::string_view platform, bool bound, const char* source, const Json& profile_id, const Json& username,
             const Json& id) {
  return Json{{"bound", bound},           {"id", id},
              {"platform", platform},     {"profileId", profile_id},
              {"source", bound ? Json(source) : Json(nullptr)}, {"username", username}};
}

Json unbound(std::string_view platform) { return account(platform, false, nullptr, nullptr, nullptr, nullptr); }

bool is_bound(const Json& value) {
  if (!value.is_object()) return false;
  auto bound = value.find("bound");
  return bound != value.end() && bound->is_boolean() && bound->get<bool>();
}

std::int64_t kind_count(const std::map<std::string, std::int64_t>& counts, const std::string& kind) {
  auto found = counts.find(kind);
  return found == counts.end() ? 0 : found->second;
}

const Json& capabilities() {
  static const Json value{
      {"entryKinds",
       {"youtube-video",  "xhs-note",         "xhs-video",       "xhs-blogger",    "xhs-comments",  "douyin-video",
        "link-article",   "wechat-article",   "zhihu-answer",    "zhihu-article",  "knowledge-note", "webpage",
        "article",        "text-note",        "bilibili-video",  "bilibili-profile", "bilibili-search",
        "bilibili-page",  "kuaishou-video",   "kuaishou-page",   "tiktok-video",   "tiktok-page",   "reddit-post",
        "reddit-page",    "x-post",           "x-page",          "instagram-post", "instagram-page"}},
      {"importApiVersions", {{"entries", {1}}, {"xhs", {1, 2}}, {"zhihu", {1}}}},
      {"mediaAssetKinds", {"image"}},
      {"sourceFields", {"sourceDomain", "sourceLink", "sourceUrl"}}};
  return value;
}

const Json& routes() {
  static const Json value{{"batchIngest", "/api/knowledge/batch-ingest"},
                          {"documentSources", "/api/knowledge/document-sources"},
                          {"entries", "/api/knowledge/entries"},
                          {"mediaAssets", "/api/knowledge/media-assets"},
                          {"xhsEntryV2", "/api/knowledge/xhs/v2/entries"},
                          {"zhihuAnswers", "/api/knowledge/zhihu/answers"},
                          {"zhihuArticles", "/api/knowledge/zhihu/articles"}};
  return value;
}

}  // namespace

bool platform_matches(std::string_view platform, const std::vector<std::string_view>& aliases) {
  const std::string text = ascii_lower(trim_text(platform));
  if (text.empty()) return false;
  for (std::string_view alias : aliases) {
    if (text == ascii_lower(alias)) return true;
  }
  return false;
}

Json plugin_platform_accounts_value(const store::AppStore& store) {
  Json accounts = Json::object();
  for (const Platform& platform : platforms()) {
    const store::ArchiveProfileRecord* profile = nullptr;
    for (const store::ArchiveProfileRecord& candidate : store.archive_profiles) {
      if (!candidate.platform || !platform_matches(*candidate.platform, platform.aliases)) continue;
      if (profile == nullptr || candidate.updated_at >= profile->updated_at) profile = &candidate;
    }
    if (profile != nullptr) {
      accounts[std::string(platform.name)] =
          account(platform.name, true, "archive_profile", profile->id, profile->name, nullptr);
      continue;
    }
    const store::KnowledgeAuthorRecord* author = nullptr;
    for (const store::KnowledgeAuthorRecord& candidate : store.knowledge_authors) {
      if (!platform_matches(candidate.platform, platform.aliases)) continue;
      if (author == nullptr || candidate.note_count >= author->note_count) author = &candidate;
    }
    if (author != nullptr) {
      accounts[std::string(platform.name)] =
          account(platform.name, true, "knowledge_author", author->id, author->name,
                  author->platform_user_id ? Json(*author->platform_user_id) : Json(nullptr));
      continue;
    }
    accounts[std::string(platform.name)] = unbound(platform.name);
  }
  return accounts;
}

Json merge_platform_accounts(Json imported, Json plugin) {
  Json merged = Json::object();
  const auto value_of = [](Json& from, std::string_view key) -> Json {
    if (!from.is_object()) return nullptr;
    auto found = from.find(key);
    return found == from.end() ? Json(nullptr) : std::move(*found);
  };
  for (const Platform& platform : platforms()) {
    Json own = value_of(imported, platform.name);
    merged[std::string(platform.name)] = is_bound(own) ? std::move(own) : value_of(plugin, platform.name);
  }
  return merged;
}

Result<Json> knowledge_http_health(AppState& state, std::uint64_t body_limit_bytes, std::uint64_t batch_limit_items) {
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto page = knowledge_index::catalog::list_page(state, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt);
  if (!page) return fail(page.error());
  const std::map<std::string, std::int64_t>& counts = page->kind_counts;
  // Read before the store lock is taken: settling the accounts folder may take it.
  Result<Json> imported_accounts = imported_platform_accounts(state);
  if (!imported_accounts) return fail(imported_accounts.error());
  return persistence::with_store(state, [&](const store::AppStore& store) {
    std::string workspace_name = store.active_space_id;
    for (const store::SpaceRecord& space : store.spaces) {
      if (space.id == store.active_space_id) {
        workspace_name = space.name;
        break;
      }
    }
    Json merged = merge_platform_accounts(std::move(*imported_accounts),
                                            plugin_platform_accounts_value(store));
    bool any_bound = false;
    for (const auto& [key, value] : merged.items()) any_bound = any_bound || is_bound(value);
    return Json{{"accountBindingStatus", any_bound ? "hasAccountProfile" : "noAccountProfile"},
                {"capabilities", capabilities()},
                {"connectionStatus",
                 any_bound ? "connected_with_account_profile" : "connected_without_account_profile"},
                {"counts",
                 {{"documentSources", kind_count(counts, "document-source")},
                  {"entries", kind_count(counts, "redbook-note")},
                  {"mediaAssets", store.media_assets.size()},
                  {"youtubeVideos", kind_count(counts, "youtube-video")}}},
                {"limits", {{"batchItems", batch_limit_items}, {"bodyBytes", body_limit_bytes}}},
                {"platformAccounts", merged},
                {"routes", routes()},
                {"spaceId", store.active_space_id},
                {"success", true},
                {"workspace", {{"id", store.active_space_id}, {"name", workspace_name}}}};
  });
}

}  // namespace vantor::knowledge
