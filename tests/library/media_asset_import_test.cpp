#include "knowledge/media_asset_import.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"
#include "library/media_catalog.h"

namespace vantor::knowledge {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class MediaAssetImportAccesses final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::vantor::library::install_media_library_access();
  }
};
[[maybe_unused]] ::testing::Environment* const kMediaAssetImportAccesses =
    ::testing::AddGlobalTestEnvironment(new MediaAssetImportAccesses);
namespace {

namespace fs = std::filesystem;

KnowledgeMediaAssetIngestRequest request_for(const std::vector<std::string>& sources) {
  KnowledgeMediaAssetIngestRequest request;
  request.source.source_url = "https://example.com/page";
  for (const std::string& source : sources) {
    KnowledgeMediaAssetItemInput item;
    item.source = source;
    request.items.push_back(item);
  }
  return request;
}

std::size_t import_folder_files(const IngestAppWorld& world) {
  const fs::path folder = world.media() / "imports" / "knowledge-api";
  if (!fs::exists(folder)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::size_t store_asset_count(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return store.media_assets.size(); }).value();
}

TEST(MediaAssetImport, NewPicturesThenSameContentIsRecognisedByHash) {
  IngestAppWorld world;
  const fs::path first = world.home.root() / "pics" / "sunset.png";
  const fs::path second = world.home.root() / "pics" / "other.png";
  IngestAppWorld::write(first, png_bytes("one"));
  IngestAppWorld::write(second, png_bytes("two"));

  auto answer = ingest_media_assets(world.app.get(), *world.state, request_for({first.string(), second.string()}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["imported"], 2);
  EXPECT_EQ((*answer)["reused"], 0);
  const Json& asset = (*answer)["assets"][0];
  EXPECT_EQ(asset["source"], "knowledge-api");
  EXPECT_EQ(asset["title"], "sunset");
  EXPECT_EQ(asset["sourceDomain"], "example.com");
  EXPECT_EQ(asset["sourceLink"], "https://example.com/page");
  EXPECT_EQ(asset["mimeType"], "image/png");
  EXPECT_TRUE(asset["relativePath"].get<std::string>().starts_with("imports/knowledge-api/"));
  // Two pictures made in the same moment still get ids of their own.
  EXPECT_NE((*answer)["assets"][0]["id"], (*answer)["assets"][1]["id"]);
  EXPECT_TRUE(fs::exists(world.media() / "catalog.json"));
  EXPECT_EQ(IngestAppWorld::read_json(world.media() / "catalog.json")["assets"].size(), 2u);
  // The first change is the import's own; the rebuild it asks for announces its own.
  auto changed = world.events->payloads_of("knowledge:changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["kind"], "media-assets");
  EXPECT_EQ(world.jobs_run(), (std::vector<std::string>{"full_rebuild"}));

  // The same picture again, from another path: the existing record, no copy, no event.
  const fs::path copy = world.home.root() / "elsewhere" / "again.png";
  IngestAppWorld::write(copy, png_bytes("one"));
  world.events->clear();
  auto again = ingest_media_assets(world.app.get(), *world.state, request_for({copy.string()}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["imported"], 0);
  EXPECT_EQ((*again)["reused"], 1);
  EXPECT_EQ((*again)["assets"][0]["id"], asset["id"]);
  EXPECT_EQ(import_folder_files(world), 2u);
  EXPECT_EQ(store_asset_count(*world.state), 2u);
  EXPECT_TRUE(world.events->events().empty());
}

TEST(MediaAssetImport, LocalFileWithoutPictureBytesIsNeverCopied) {
  IngestAppWorld world;
  const fs::path secret = world.home.root() / "home" / ".ssh" / "id_rsa";
  IngestAppWorld::write(secret, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  const fs::path pdf = world.home.root() / "doc.pdf";
  IngestAppWorld::write(pdf, "%PDF-1.7\n");
  for (const fs::path& source : {secret, pdf}) {
    KnowledgeMediaAssetIngestRequest request = request_for({source.string()});
    request.items[0].mime_type = "image/png";
    auto answer = ingest_media_assets(world.app.get(), *world.state, request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "未找到可用的图片源: " + source.string());
  }
  EXPECT_EQ(import_folder_files(world), 0u);
  EXPECT_EQ(store_asset_count(*world.state), 0u);
}

TEST(MediaAssetImport, ItemLimitsAndBlankSources) {
  IngestAppWorld world;
  struct Case {
    std::vector<std::string> sources;
    std::string error;
  };
  for (const Case& c : {Case{{}, "media-assets 至少需要一个 item"},
                        Case{std::vector<std::string>(65, "x.png"), "单次 media-assets 最多支持 64 项"},
                        Case{{"  "}, "media-assets item 缺少 source"}}) {
    auto answer = ingest_media_assets(world.app.get(), *world.state, request_for(c.sources));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.error);
  }
  EXPECT_EQ(import_folder_files(world), 0u);
}

TEST(MediaAssetImport, DataUrlWithClaimedTypeAndNoHandleStoresWithoutEvents) {
  IngestAppWorld world;
  // A data URL whose picture the type guesser names by extension; claimed webp wins.
  KnowledgeMediaAssetIngestRequest request = request_for({"data:image/png;base64,iVBORw0KGgpkYXRh"});
  request.items[0].mime_type = "image/webp";
  auto answer = ingest_media_assets(nullptr, *world.state, request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["assets"][0]["mimeType"], "image/webp");
  EXPECT_EQ((*answer)["assets"][0]["title"], nullptr);
  EXPECT_EQ(store_asset_count(*world.state), 1u);
  EXPECT_TRUE(world.events->events().empty());
  EXPECT_TRUE(world.jobs_run().empty());
}

TEST(MediaAssetImport, RequestReaderRefusesWrongTypes) {
  auto read = media_asset_ingest_request_from_text(R"({"items":[{"source":"a.png","mimeType":null}],"spaceId":null})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->items.size(), 1u);
  EXPECT_FALSE(media_asset_ingest_request_from_text(R"({"items":null})"));
  EXPECT_FALSE(media_asset_ingest_request_from_value(Json{{"items", {{{"source", 3}}}}}));
}

}  // namespace
}  // namespace vantor::knowledge
