#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "helpers/manuscript_package_paths.h"
#include "support/temp_home.h"
#include "workspace/loaders/knowledge_loaders.h"
#include "workspace/loaders/knowledge_notes.h"
#include "workspace/loaders/readers.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

void put_knowledge_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class KnowledgeLoadersTest : public ::testing::Test {
 protected:
  fs::path note(std::string_view root, std::string_view name, const Json& meta) {
    const fs::path folder = knowledge_ / root / name;
    put_knowledge_file(folder / "meta.json", meta.dump());
    return folder;
  }
  store::KnowledgeNoteRecord only(std::string_view id) {
    for (auto& loaded : workspace::loaders::load_knowledge_notes_from_fs(knowledge_)) {
      if (loaded.id == id) return loaded;
    }
    ADD_FAILURE() << "no note " << id;
    return {};
  }

  testing::TempHome home_;
  fs::path knowledge_ = home_.root() / "ws" / "knowledge";
};

TEST_F(KnowledgeLoadersTest, MisfiledNotesMoveUnlessTheTargetIsTaken) {
  note("redbook", "w1", {{"id", "w1"}, {"captureKind", " wechat-article "}});
  note("redbook", "w2", {{"id", "w2-red"}, {"captureKind", "wechat-article"}});
  note("wechat", "w2", {{"id", "w2-wechat"}});
  note("redbook", "z1", {{"id", "z1"}, {"captureKind", "xhs-image"}, {"type", "wechat-article"}});
  note("redbook", "z2", {{"id", "z2"}, {"type", "zhihu-answer"}});

  auto notes = workspace::loaders::load_knowledge_notes_from_fs(knowledge_);
  EXPECT_EQ(notes.size(), 5u);
  EXPECT_TRUE(fs::exists(knowledge_ / "wechat" / "w1" / "meta.json"));
  EXPECT_TRUE(fs::exists(knowledge_ / "redbook" / "w2" / "meta.json"));  // target taken
  EXPECT_TRUE(fs::exists(knowledge_ / "redbook" / "z1" / "meta.json"));  // first text value decides
  EXPECT_TRUE(fs::exists(knowledge_ / "zhihu" / "z2" / "meta.json"));
}

TEST_F(KnowledgeLoadersTest, NoteFieldsFollowTheKeyRules) {
  note("redbook", "a", {{"id", "a"},
                        {"createdAt", 1700000000000},
                        {"authorUrl", nullptr},
                        {"author_url", "https://x"},
                        {"videoUrl", "  "},
                        {"video_url", "https://v"},
                        {"images", {"https://i/1.jpg", "missing.png"}},
                        {"likes", 3},
                        {"stats", {{"likes", 9}, {"collects", 2}}},
                        {"transcript", "   "},
                        {"transcriptFile", "t.txt"},
                        {"content", "body #tag"},
                        {"sourceUrl", "https://WWW.Site.com:81/p"}});
  put_knowledge_file(knowledge_ / "redbook" / "a" / "t.txt", " spoken ");
  note("redbook", "b", {{"id", "b"}, {"createdAt", "9"}, {"videoUrl", "https://v/b.mp4"}, {"likes", "3"},
                        {"stats", {{"likes", 9}}}});
  note("zhihu", "c", {{"id", "c"}, {"createdAt", "1700000000000"}});

  auto notes = workspace::loaders::load_knowledge_notes_from_fs(knowledge_);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].id, "b");  // "9" sorts before "1700000000000" byte by byte
  EXPECT_EQ(notes[1].id, "c");
  EXPECT_EQ(notes[2].id, "a");  // a number createdAt reads as "0"

  const store::KnowledgeNoteRecord& a = notes[2];
  EXPECT_EQ(a.created_at, "0");
  EXPECT_FALSE(a.author_url);
  EXPECT_FALSE(a.video_url);
  EXPECT_FALSE(a.video);
  EXPECT_EQ(a.capture_kind, "xhs-image");
  EXPECT_EQ(a.images, std::vector<std::string>{"https://i/1.jpg"});
  EXPECT_EQ(a.cover, "https://i/1.jpg");
  EXPECT_EQ(a.stats.likes, 3);
  EXPECT_EQ(a.stats.collects, 2);
  EXPECT_EQ(a.transcript, " spoken ");
  EXPECT_EQ(a.transcription_status, "completed");
  EXPECT_EQ(a.tags, std::vector<std::string>{"tag"});
  EXPECT_EQ(a.source_domain, "www.site.com");
  EXPECT_EQ(a.title, "a");
  EXPECT_EQ(a.author, "原文链接");

  const store::KnowledgeNoteRecord& b = notes[0];
  EXPECT_EQ(b.video, "https://v/b.mp4");
  EXPECT_EQ(b.capture_kind, "xhs-video");
  EXPECT_EQ(b.stats.likes, 9);
  EXPECT_FALSE(b.stats.collects);
  EXPECT_FALSE(b.tags);
  EXPECT_EQ(notes[1].stats.likes, 0);
}

TEST_F(KnowledgeLoadersTest, LocalVideoAndCoverFilesAreFileUrls) {
  const fs::path folder = note("redbook", "v", {{"id", "v"}});
  put_knowledge_file(folder / "video.mov", "x");
  put_knowledge_file(folder / "images" / "cover.jpg", "x");
  put_knowledge_file(folder / "content.html", "<p>");
  const store::KnowledgeNoteRecord v = only("v");
  EXPECT_EQ(v.video, helpers::file_url_for_path(folder / "video.mov"));
  EXPECT_EQ(v.cover, helpers::file_url_for_path(folder / "images" / "cover.jpg"));
  EXPECT_EQ(v.html_file_url, helpers::file_url_for_path(folder / "content.html"));
  EXPECT_EQ(v.capture_kind, "xhs-video");
}

// The scan answers most "is that file there" questions from one listing of the note
// folder; every answer must still be the one the file system gives.
TEST_F(KnowledgeLoadersTest, NoteMediaLookupsAgreeWithTheFileSystem) {
  const fs::path folder = note("redbook", "m", {{"id", "m"}});
  put_knowledge_file(folder / "pic.jpg", "x");
  put_knowledge_file(folder / "images" / "a.jpg", "x");
  put_knowledge_file(home_.root() / "elsewhere" / "far.jpg", "x");
  fs::create_directories(folder / "sub");
  fs::create_symlink(folder / "pic.jpg", folder / "linked.jpg");
  fs::create_symlink(folder / "gone.jpg", folder / "dangling.jpg");
  fs::create_directory_symlink(folder / "images", folder / "pics");
  const std::string pic = helpers::file_url_for_path(folder / "pic.jpg");
  struct Case {
    std::string value;
    std::optional<std::string> image;
  };
  const std::vector<Case> cases{
      {"pic.jpg", pic},
      {"./pic.jpg", helpers::file_url_for_path(folder / "./pic.jpg")},
      {"sub/../pic.jpg", helpers::file_url_for_path(folder / "sub/../pic.jpg")},
      {"nosuch/../pic.jpg", pic},  // the path itself cannot be walked; its bare name is there
      {"../m/images/a.jpg", helpers::file_url_for_path(folder / "../m/images/a.jpg")},
      {"images/a.jpg", helpers::file_url_for_path(folder / "images" / "a.jpg")},
      {"images/none.jpg", std::nullopt},
      {"pics/a.jpg", helpers::file_url_for_path(folder / "pics" / "a.jpg")},
      {"linked.jpg", helpers::file_url_for_path(folder / "linked.jpg")},
      {"dangling.jpg", std::nullopt},
      {(home_.root() / "elsewhere" / "far.jpg").string(),
       helpers::file_url_for_path(home_.root() / "elsewhere" / "far.jpg")},
      {"https://cdn.example.com/x/pic.jpg", pic},
      {"https://cdn.example.com/x/other.jpg", "https://cdn.example.com/x/other.jpg"},
      {"sub", helpers::file_url_for_path(folder / "sub")},
  };
  for (const auto& [value, image] : cases) {
    note("redbook", "m", {{"id", "m"}, {"images", {value}}});
    const store::KnowledgeNoteRecord m = only("m");
    const std::optional<std::string> found =
        m.images.empty() ? std::nullopt : std::optional<std::string>(m.images.front());
    EXPECT_EQ(found, image) << value;
    EXPECT_EQ(found, workspace::loaders::optional_note_asset_url(folder, Json(value))) << value;
  }
}

TEST_F(KnowledgeLoadersTest, OnlyFoldersWithAReadableMetaObjectFileAreNotes) {
  note("zhihu", "ok", {{"id", "ok"}});
  note("zhihu", "broken", {{"id", "broken"}});
  put_knowledge_file(knowledge_ / "zhihu" / "broken" / "meta.json", "{\"id\": \"broken\"} trailing");
  fs::create_directories(knowledge_ / "zhihu" / "folder-meta" / "meta.json");
  fs::create_directories(knowledge_ / "zhihu" / "no-meta");
  put_knowledge_file(knowledge_ / "elsewhere.json", Json{{"id", "linked"}}.dump());
  fs::create_directories(knowledge_ / "wechat" / "linked");
  fs::create_symlink(knowledge_ / "elsewhere.json", knowledge_ / "wechat" / "linked" / "meta.json");
  fs::create_directories(knowledge_ / "wechat" / "dangling");
  fs::create_symlink(knowledge_ / "gone.json", knowledge_ / "wechat" / "dangling" / "meta.json");
  note("wechat", "array", Json::array({1, 2}));

  std::vector<std::string> ids;
  for (const auto& loaded : workspace::loaders::load_knowledge_notes_from_fs(knowledge_)) ids.push_back(loaded.id);
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"array", "linked", "ok"}));  // a non-object gives defaults
}

TEST_F(KnowledgeLoadersTest, NoteFilesOnlyInThePreviousGenerationFolderAreFound) {
  const fs::path knowledge = home_.root() / ".vantor" / "knowledge";
  const fs::path folder = knowledge / "redbook" / "old";
  const fs::path twin = home_.root() / ".quellmarch" / "knowledge" / "redbook" / "old";
  put_knowledge_file(folder / "meta.json",
                     Json{{"id", "old"}, {"images", {"pic.jpg", "gone.jpg"}}, {"transcriptFile", "t.txt"}}.dump());
  put_knowledge_file(twin / "pic.jpg", "x");
  put_knowledge_file(twin / "video.webm", "x");
  put_knowledge_file(twin / "t.txt", "said");
  auto notes = workspace::loaders::load_knowledge_notes_from_fs(knowledge);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].images, std::vector<std::string>{helpers::file_url_for_path(twin / "pic.jpg")});
  EXPECT_EQ(notes[0].video, helpers::file_url_for_path(twin / "video.webm"));
  EXPECT_EQ(notes[0].transcript, "said");
  EXPECT_EQ(notes[0].cover, helpers::file_url_for_path(twin / "pic.jpg"));
}

TEST_F(KnowledgeLoadersTest, TranscriptAndSubtitleFilesOutsideTheirFolderAreNotRead) {
  put_knowledge_file(home_.root() / "x", "secret local file");
  put_knowledge_file(home_.root() / "ws" / "x", "secret local file");
  note("redbook", "n", {{"id", "n"}, {"transcriptFile", "../../x"}});
  EXPECT_FALSE(only("n").transcript);
  EXPECT_FALSE(only("n").transcription_status);

  const fs::path video = knowledge_ / "youtube" / "v1";
  for (const std::string& name : std::vector<std::string>{"../../x", "../../../x", (home_.root() / "x").string()}) {
    put_knowledge_file(video / "meta.json", Json{{"id", "v1"}, {"subtitleFile", name}}.dump());
    auto videos = workspace::loaders::load_youtube_videos_from_fs(knowledge_);
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_FALSE(videos[0].subtitle_content) << name;
    EXPECT_FALSE(videos[0].has_subtitle);
  }
  put_knowledge_file(video / "subs" / "en.srt", "hello");
  put_knowledge_file(video / "meta.json", Json{{"id", "v1"}, {"subtitleFile", "subs/en.srt"}}.dump());
  auto videos = workspace::loaders::load_youtube_videos_from_fs(knowledge_);
  EXPECT_EQ(videos[0].subtitle_content, "hello");
  EXPECT_TRUE(videos[0].has_subtitle);
  EXPECT_EQ(videos[0].title, "YouTube 视频");
}

TEST_F(KnowledgeLoadersTest, DocumentSourcesFallBackToImportedFoldersAndAuthorsCountLinks) {
  put_knowledge_file(knowledge_ / "docs" / "sources.json", R"([{"id": "s1", "file_count": 4}, {"name": "no id"}])");
  auto sources = workspace::loaders::load_document_sources_from_fs(knowledge_);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].file_count, 4);
  EXPECT_EQ(sources[0].name, "文档源");

  put_knowledge_file(knowledge_ / "docs" / "sources.json", R"({"sources": [{"name": "no id"}]})");
  put_knowledge_file(knowledge_ / "docs" / "imported" / "My.Docs" / "a.md", "x");
  sources = workspace::loaders::load_document_sources_from_fs(knowledge_);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].id, "My-Docs");
  EXPECT_EQ(sources[0].file_count, 1);
  EXPECT_EQ(sources[0].sample_files, std::vector<std::string>{"a.md"});

  put_knowledge_file(knowledge_ / "authors" / "au" / "meta.json", R"({"linkedNoteIds": ["1", "2", "3"]})");
  auto authors = workspace::loaders::load_knowledge_authors_from_fs(knowledge_);
  ASSERT_EQ(authors.size(), 1u);
  EXPECT_EQ(authors[0].note_count, 3);
  EXPECT_EQ(authors[0].id, "au");
  EXPECT_EQ(authors[0].platform, "web");
}

}  // namespace
}  // namespace vantor
