#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "helpers/manuscript_package_paths.h"
#include "support/temp_home.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/loaders/media_catalogs.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

void put_catalog_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(AdvisorFolders, AvatarsKnowledgeFilesAndDefaults) {
  testing::TempHome home;
  const fs::path advisors = home.root() / "advisors";
  put_catalog_file(advisors / "a" / "config.json",
                   R"({"name": "", "avatar": "face.png", "updatedAt": "9", "systemPrompt": 5, "system_prompt": "x",
                       "kestrixOrder": 1.5, "languageConfidence": 1})");
  put_catalog_file(advisors / "a" / "face.png", "x");
  put_catalog_file(advisors / "a" / "knowledge" / "doc.md", "x");
  put_catalog_file(advisors / "b" / "config.json", R"({"avatar": "pics/missing.png", "updatedAt": "10"})");
  put_catalog_file(advisors / "c" / "config.json", R"([1, 2])");
  put_catalog_file(advisors / "d" / "config.json", R"({"avatar": "missing.png"})");
  fs::create_directories(advisors / "no-config");

  auto loaded = workspace::loaders::load_advisors_from_fs(advisors);
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded[0].id, "a");  // "9" sorts above "10"
  EXPECT_EQ(loaded[0].name, "");
  EXPECT_EQ(loaded[0].avatar, helpers::file_url_for_path(advisors / "a" / "face.png"));
  EXPECT_EQ(loaded[0].system_prompt, "");  // the camelCase key of the wrong type hides its twin
  EXPECT_FALSE(loaded[0].kestrix_order);
  EXPECT_EQ(loaded[0].language_confidence, 1.0);
  EXPECT_EQ(loaded[0].knowledge_files, std::vector<std::string>{"doc.md"});
  EXPECT_EQ(loaded[1].avatar, helpers::file_url_for_path(advisors / "b" / "pics/missing.png"));
  for (std::size_t i = 2; i < 4; ++i) {
    if (loaded[i].id == "c") {
      EXPECT_EQ(loaded[i].name, "未命名智囊");
      EXPECT_EQ(loaded[i].avatar, "🤖");
    } else {
      EXPECT_EQ(loaded[i].avatar, "missing.png");
    }
  }
}

TEST(AdvisorPersona, ChannelReferencesSettingsContextAndCorpus) {
  EXPECT_EQ(workspace::loaders::parse_youtube_channel(" https://www.youtube.com/@my_channel-name/ "),
            (std::pair<std::string, std::string>{"@my_channel-name", "my channel name"}));
  EXPECT_EQ(workspace::loaders::parse_youtube_channel("  "), (std::pair<std::string, std::string>{"channel", "channel"}));
  EXPECT_EQ(workspace::loaders::parse_youtube_channel("@@").second, "YouTube Channel");

  const Json existing = {{"refreshIntervalMinutes", 60}, {"extra", "kept"}};
  Json channel = workspace::loaders::build_advisor_youtube_channel(&existing, "https://y/c", "c1");
  EXPECT_EQ(channel["refreshIntervalMinutes"], 60);
  EXPECT_EQ(channel["extra"], "kept");
  EXPECT_EQ(channel["maxDownloadsPerRun"], 3);
  EXPECT_EQ(channel["channelId"], "c1");
  const Json text = "old";
  EXPECT_EQ(workspace::loaders::build_advisor_youtube_channel(&text, "u", "c").size(), 8u);

  store::AppStore store;
  store::AdvisorRecord advisor;
  advisor.id = "a1";
  advisor.name = "Ann";
  advisor.system_prompt = std::string(7000, 'p');
  store.advisors.push_back(advisor);
  const std::string context = workspace::loaders::load_advisor_existing_context(store, "a1");
  EXPECT_TRUE(context.starts_with("Advisor ID: a1\nName: Ann\nPersonality: \nExisting System Prompt:\n"));
  EXPECT_TRUE(context.ends_with(std::string(5999, 'p') + "…"));
  EXPECT_EQ(workspace::loaders::load_advisor_existing_context(store, "A1"), "(无已有智囊团成员档案)");

  EXPECT_EQ(workspace::loaders::render_named_corpus("Doc", {}, "none"), "none");
  EXPECT_EQ(workspace::loaders::render_named_corpus("Doc", {{"a.md", "x"}, {"b.md", "y"}}, "none"),
            "Doc 1\nFile: a.md\nExcerpt:\nx\n\nDoc 2\nFile: b.md\nExcerpt:\ny");
  EXPECT_EQ(workspace::loaders::build_excerpt_around(std::string(3200, 'e'), 3200), std::string(3200, 'e'));
}

TEST(MediaCatalogs, EntriesFollowTheKeyTables) {
  testing::TempHome home;
  const fs::path media = home.root() / "media";
  put_catalog_file(media / "generated" / "a.png", "png");
  put_catalog_file(media / "catalog.json", Json{{"assets", Json::array({
      {{"id", "m1"}, {"relativePath", "generated/a.png"}, {"createdAt", 1700000000},
       {"updatedAt", " 1700000000000 "}, {"sourceLink", "https://Img.Example.com:90/x"},
       {"absolutePath", "/no/such/file.png"}},
      {{"id", "m2"}, {"previewUrl", "https://p"}, {"createdAt", 0}, {"source", 3}},
      {{"title", "no id"}},
  })}}.dump());
  auto assets = workspace::loaders::load_media_assets_from_fs(media);
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].created_at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(assets[0].updated_at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(assets[0].source, "imported");
  EXPECT_EQ(assets[0].source_domain, "img.example.com");
  EXPECT_EQ(assets[0].absolute_path, (media / "generated/a.png").string());
  EXPECT_TRUE(assets[0].exists);
  EXPECT_EQ(assets[0].content_hash->size(), 64u);
  EXPECT_EQ(assets[1].preview_url, "https://p");
  EXPECT_EQ(assets[1].created_at, "0");
  EXPECT_FALSE(assets[1].exists);

  const fs::path cover = home.root() / "cover";
  put_catalog_file(cover / "catalog.json", R"({"assets": [{"id": "c1", "relativePath": "x.png"}, {"id": 2}]})");
  auto covers = workspace::loaders::load_cover_assets_from_fs(cover);
  ASSERT_EQ(covers.size(), 1u);
  EXPECT_EQ(covers[0].preview_url, helpers::file_url_for_path(cover / "x.png"));
  EXPECT_FALSE(covers[0].exists);
  EXPECT_EQ(covers[0].updated_at, "0");
}

}  // namespace
}  // namespace vantor
