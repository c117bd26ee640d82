#include "document_ingest/batch_ingest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge/ingest_app_world.h"
#include "knowledge/api_health.h"
#include "persistence/store_access.h"
#include "library/media_catalog.h"
#include "accounts/knowledge_access.h"

namespace vantor::knowledge {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class KnowledgeBatchAndHealthAccesses final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::vantor::library::install_media_library_access();
    ::vantor::accounts::install_knowledge_account_access();
  }
};
[[maybe_unused]] ::testing::Environment* const kKnowledgeBatchAndHealthAccesses =
    ::testing::AddGlobalTestEnvironment(new KnowledgeBatchAndHealthAccesses);
namespace {

namespace fs = std::filesystem;

KnowledgeEntryIngestRequest video(const std::string& id) {
  KnowledgeEntryIngestRequest request;
  request.kind = "youtube-video";
  request.source.external_id = id;
  request.source.source_url = "https://youtu.be/" + id;
  request.content.title = "V " + id;
  request.content.transcript = "t";
  return request;
}

TEST(BatchIngest, SizeLimitsRefuseBeforeAnythingIsWritten) {
  IngestAppWorld world;
  document_ingest::KnowledgeBatchIngestRequest empty;
  auto none = document_ingest::batch_ingest(world.app.get(), *world.state, empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "batch-ingest 不能为空");

  document_ingest::KnowledgeBatchIngestRequest too_many;
  for (int i = 0; i < 40; ++i) too_many.entries.push_back(video("v" + std::to_string(i)));
  for (int i = 0; i < 25; ++i) too_many.media_assets.emplace_back();
  auto refused = document_ingest::batch_ingest(world.app.get(), *world.state, too_many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "单次 batch-ingest 最多支持 64 项");
  EXPECT_FALSE(fs::exists(world.knowledge() / "youtube"));
  EXPECT_TRUE(world.events->events().empty());
}

TEST(BatchIngest, RunsEntriesThenSourcesThenMediaAndStopsAtTheFirstFailure) {
  IngestAppWorld world;
  const fs::path picture = world.home.root() / "p.png";
  IngestAppWorld::write(picture, png_bytes("x"));
  const fs::path folder = world.home.root() / "docs";
  fs::create_directories(folder);
  auto request = document_ingest::batch_ingest_request_from_value(Json{
      {"mediaAssets", {{{"items", {{{"source", picture.string()}}}}}}},
      {"documentSources", {{{"kind", "tracked-folder"}, {"rootPath", folder.string()}}}},
      {"entries", {{{"kind", "youtube-video"},
                    {"source", {{"externalId", "a"}, {"sourceUrl", "https://youtu.be/a"}}},
                    {"content", {{"title", "A"}, {"transcript", "t"}}}}}}});
  ASSERT_TRUE(request) << request.error();
  auto answer = document_ingest::batch_ingest(world.app.get(), *world.state, std::move(*request));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["count"], 3);
  EXPECT_EQ((*answer)["success"], true);
  std::vector<std::string> types;
  for (const Json& item : (*answer)["results"]) types.push_back(item["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"entry", "document-source", "media-assets"}));
  EXPECT_EQ((*answer)["results"][0]["result"]["entryId"], "youtube-a");

  document_ingest::KnowledgeBatchIngestRequest failing;
  failing.entries = {video("b"), video("c"), video("d")};
  failing.entries[1].kind = "podcast";
  auto failed = document_ingest::batch_ingest(world.app.get(), *world.state, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "暂不支持的 knowledge entry kind: podcast");
  EXPECT_TRUE(fs::exists(world.knowledge() / "youtube" / "youtube-b"));
  EXPECT_FALSE(fs::exists(world.knowledge() / "youtube" / "youtube-d"));

  EXPECT_FALSE(document_ingest::batch_ingest_request_from_text(R"({"entries":null})"));
}

TEST(KnowledgeHealth, FreshWorkspaceAnswersTheWholeShape) {
  IngestAppWorld world;
  auto health = knowledge_http_health(*world.state, 16777216, 64);
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ((*health)["success"], true);
  EXPECT_EQ((*health)["accountBindingStatus"], "noAccountProfile");
  EXPECT_EQ((*health)["connectionStatus"], "connected_without_account_profile");
  EXPECT_EQ((*health)["counts"],
            (Json{{"documentSources", 0}, {"entries", 0}, {"mediaAssets", 0}, {"youtubeVideos", 0}}));
  EXPECT_EQ((*health)["limits"], (Json{{"batchItems", 64}, {"bodyBytes", 16777216}}));
  EXPECT_EQ((*health)["spaceId"], "default");
  EXPECT_EQ((*health)["workspace"], (Json{{"id", "default"}, {"name", "default"}}));
  EXPECT_EQ((*health)["routes"]["batchIngest"], "/api/knowledge/batch-ingest");
  EXPECT_EQ((*health)["routes"].size(), 7u);
  EXPECT_EQ((*health)["capabilities"]["entryKinds"].size(), 28u);
  EXPECT_EQ((*health)["capabilities"]["importApiVersions"]["xhs"], (Json{1, 2}));
  for (const char* platform : {"bilibili", "douyin", "xiaohongshu"}) {
    EXPECT_EQ((*health)["platformAccounts"][platform],
              (Json{{"bound", false}, {"id", nullptr}, {"platform", platform}, {"profileId", nullptr},
                    {"source", nullptr}, {"username", nullptr}}));
  }
}

TEST(KnowledgeHealth, PluginAccountsComeFromArchiveProfilesThenAuthors) {
  store::AppStore store;
  store::KnowledgeAuthorRecord author;
  author.id = "author-1";
  author.name = "Red";
  author.platform = " XHS ";
  author.platform_user_id = "u1";
  store.knowledge_authors.push_back(author);
  store::KnowledgeAuthorRecord bili_author = author;
  bili_author.platform = "bilibili";
  store.knowledge_authors.push_back(bili_author);
  for (const char* id : {"p1", "p2"}) {
    store::ArchiveProfileRecord profile;
    profile.id = id;
    profile.name = std::string("Profile ") + id;
    profile.platform = "b站";
    profile.updated_at = 5;
    store.archive_profiles.push_back(profile);
  }
  const Json accounts = plugin_platform_accounts_value(store);
  EXPECT_EQ(accounts["xiaohongshu"], (Json{{"bound", true}, {"id", "u1"}, {"platform", "xiaohongshu"},
                                           {"profileId", "author-1"}, {"source", "knowledge_author"},
                                           {"username", "Red"}}));
  EXPECT_EQ(accounts["bilibili"]["source"], "archive_profile");
  EXPECT_EQ(accounts["bilibili"]["profileId"], "p2");  // equal times: the later one
  EXPECT_EQ(accounts["douyin"]["bound"], false);

  const Json imported{{"xiaohongshu", {{"bound", true}, {"source", "account_profile"}}},
                      {"douyin", {{"bound", false}}}};
  const Json merged = merge_platform_accounts(imported, accounts);
  EXPECT_EQ(merged["xiaohongshu"]["source"], "account_profile");
  EXPECT_EQ(merged["douyin"], accounts["douyin"]);
  EXPECT_EQ(merged["bilibili"], accounts["bilibili"]);

  EXPECT_FALSE(platform_matches("", {"xhs"}));
  EXPECT_FALSE(platform_matches("xhs-cn", {"xhs"}));
}

TEST(KnowledgeHealth, BoundAuthorTurnsTheStatusKeysAndSpaceNameIsShown) {
  IngestAppWorld world;
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [](store::AppStore& store) {
    store::KnowledgeAuthorRecord author;
    author.id = "author-1";
    author.name = "Red";
    author.platform = "rednote";
    store.knowledge_authors.push_back(author);
    store::SpaceRecord space;
    space.id = "default";
    space.name = "My Space";
    store.spaces.push_back(space);
  }));
  auto health = knowledge_http_health(*world.state, 1, 2);
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ((*health)["accountBindingStatus"], "hasAccountProfile");
  EXPECT_EQ((*health)["connectionStatus"], "connected_with_account_profile");
  EXPECT_EQ((*health)["workspace"]["name"], "My Space");
}

}  // namespace
}  // namespace vantor::knowledge
